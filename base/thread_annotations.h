// Thread-safety annotations: which mutex guards a member, which mutex a
// function expects held. Clang checks them with -Wthread-safety; for other
// compilers they are documentation that reads the same.
#ifndef BASE_THREAD_ANNOTATIONS_H_
#define BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define BASE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define BASE_THREAD_ANNOTATION(x)
#endif

// Abseil (reached through gRPC's headers) defines the same names with the
// same meaning; whichever comes first serves both.
#ifndef GUARDED_BY
#define GUARDED_BY(x) BASE_THREAD_ANNOTATION(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) BASE_THREAD_ANNOTATION(pt_guarded_by(x))
#endif
#ifndef EXCLUSIVE_LOCKS_REQUIRED
#define EXCLUSIVE_LOCKS_REQUIRED(...) BASE_THREAD_ANNOTATION(exclusive_locks_required(__VA_ARGS__))
#endif
#ifndef LOCKS_EXCLUDED
#define LOCKS_EXCLUDED(...) BASE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif

#endif  // BASE_THREAD_ANNOTATIONS_H_

// Hands the heap's free memory back to the system, so that the memory a large
// call used does not stay with the process. One implementation per C library:
// heap_trim_glibc.cc (malloc_trim), heap_trim_windows.cc (_heapmin).
//
// Thread-safety: may be called from any thread.
#ifndef FRAMEWORK_TF5SERVER_HEAP_TRIM_H_
#define FRAMEWORK_TF5SERVER_HEAP_TRIM_H_

namespace framework {

void ReturnFreeHeapMemory();

}  // namespace framework

#endif  // FRAMEWORK_TF5SERVER_HEAP_TRIM_H_

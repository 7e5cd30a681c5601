/*
 * Releases free heap memory through glibc's malloc_trim, requesting no extra padding.
 */
#include <malloc.h>

#include "framework/tf5server/heap_trim.h"

namespace framework {

void ReturnFreeHeapMemory() { ::malloc_trim(0); }

}  // namespace framework

#include <malloc.h>

#include "framework/tf5server/heap_trim.h"

namespace framework {

// The C runtime's heap keeps freed blocks; _heapmin returns what it can.
void ReturnFreeHeapMemory() { ::_heapmin(); }

}  // namespace framework

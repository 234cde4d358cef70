// Which instruction sets this processor runs.
#include "refine/x86/kernels_x86.h"

bool cpu_has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

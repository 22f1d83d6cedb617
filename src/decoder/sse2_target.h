// Function attributes of the SSE2 kernels. A 32-bit build targets processors without
// SSE2 as well, so only these functions are compiled for it, and they run only after
// the processor check (fast_paths.h) has found it.
#pragma once

#define KLY_SSE2 __attribute__((target("sse2")))

#if defined(__i386__)
// 32-bit Windows callers keep the stack 4-byte aligned only; the kernels spill 16-byte
// vectors, so their entry points realign it.
#define KLY_SSE2_ENTRY __attribute__((target("sse2"), force_align_arg_pointer))
#else
#define KLY_SSE2_ENTRY KLY_SSE2
#endif

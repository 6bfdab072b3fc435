// The engine built for AVX2; chosen at run time on processors that have it.
#define MALLOW_ENGINE_PATH avx2
#include "EngineKernel.inl"

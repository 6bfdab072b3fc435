// The engine built without hand-written vector code: the same kernel on the SIMD layer's plain
// C++ implementation, available on every processor.
#define MALLOW_ENGINE_PATH portable
#define MALLOW_SIMD_PORTABLE 1
#include "EngineKernel.inl"

// The engine built for the target's baseline instruction set.
#define MALLOW_ENGINE_PATH baseline
#include "EngineKernel.inl"

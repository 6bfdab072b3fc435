#pragma once

// The engine's SIMD layer: the few vector operations its kernel needs, and nothing else. It is
// the one place in the signal core that may use compiler-specific vector types, builtins or
// intrinsics; the kernel itself is plain C++17.
//
// Types: F4 (four floats), M4 (a lane mask for F4), D2 (two doubles), D4 (four doubles).
// Which implementation a file gets depends on how that file is compiled:
//   AVX2 + FMA   D4 is one 256-bit register; multiplyAdd fuses.
//   SSE2         every x86-64 processor; D4 is a pair of 128-bit registers.
//   NEON         every arm64 processor; D4 is a pair of registers; multiplyAdd fuses.
//   portable     plain arrays and loops, for any C++17 compiler and target (arm64 included); the
//                compiler vectorises them where it can. MALLOW_SIMD_PORTABLE forces it on x86-64
//                too, so that the tests can run it there.
// All of them give bit-identical results for every operation except multiplyAdd, which rounds once
// where FMA exists and twice elsewhere (only the sine uses it; its error bound holds either way).
//
// Everything here has internal linkage: the engine includes this header once per instruction
// set, and the linker must never let a function built for AVX2 stand in for its SSE2 namesake.

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(MALLOW_SIMD_PORTABLE)
#define MALLOW_SIMD_SCALAR 1
#elif defined(__AVX2__) && (defined(__FMA__) || defined(_MSC_VER))
#define MALLOW_SIMD_AVX2 1
#elif defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define MALLOW_SIMD_SSE2 1
#elif (defined(__ARM_NEON) && defined(__aarch64__)) || defined(_M_ARM64)
#define MALLOW_SIMD_NEON 1
#else
#define MALLOW_SIMD_SCALAR 1
#endif

#if defined(MALLOW_SIMD_AVX2) || defined(MALLOW_SIMD_SSE2)
#include <immintrin.h>
#elif defined(MALLOW_SIMD_NEON)
#include <arm_neon.h>
#endif
#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <intrin.h>
#endif

// The kernel's stages are small functions that must melt into one loop; the rare repairs
// (non-finite sums, sines out of range) must stay out of it.
#if defined(_MSC_VER) && !defined(__clang__)
#define MALLOW_INLINE __forceinline
#define MALLOW_COLD __declspec(noinline)
#else
#define MALLOW_INLINE inline __attribute__((always_inline))
#define MALLOW_COLD __attribute__((noinline, cold))
#endif

// GCC warns that 32-byte vectors are passed differently with and without AVX; nothing here
// crosses a boundary that another file sees.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace mallow::simd
{
namespace
{

// Whether this processor (and its operating system) can run the AVX2 + FMA build.
inline bool processorHasAvx2() noexcept
{
#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    int leaf1[4], leaf7[4];
    __cpuid(leaf1, 1);
    __cpuidex(leaf7, 7, 0);
    const bool fma = (leaf1[2] & (1 << 12)) != 0, osSavesYmm = (leaf1[2] & (1 << 27)) != 0;
    const bool avx2 = (leaf7[1] & (1 << 5)) != 0;
    return fma && avx2 && osSavesYmm && (_xgetbv(0) & 6) == 6;
#elif (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
#else
    return false;
#endif
}

#if defined(MALLOW_SIMD_AVX2) || defined(MALLOW_SIMD_SSE2)

struct F4
{
    __m128 v;
    static MALLOW_INLINE F4 load(const float* p) noexcept { return {_mm_loadu_ps(p)}; }
    static MALLOW_INLINE F4 splat(float x) noexcept { return {_mm_set1_ps(x)}; }
    MALLOW_INLINE void store(float* p) const noexcept { _mm_storeu_ps(p, v); }
    // Lanes 0 and 1 only.
    MALLOW_INLINE void storeTwo(float* p) const noexcept { _mm_storel_pi(reinterpret_cast<__m64*>(p), v); }
};
struct M4
{
    __m128 v;
};
struct D2
{
    __m128d v;
    static MALLOW_INLINE D2 load(const double* p) noexcept { return {_mm_loadu_pd(p)}; }
    static MALLOW_INLINE D2 splat(double x) noexcept { return {_mm_set1_pd(x)}; }
    static MALLOW_INLINE D2 of(double a, double b) noexcept { return {_mm_setr_pd(a, b)}; }
    MALLOW_INLINE void store(double* p) const noexcept { _mm_storeu_pd(p, v); }
    // Lane 0 to `first`, lane 1 to `second`.
    MALLOW_INLINE void storeLanes(double* first, double* second) const noexcept
    {
        _mm_store_sd(first, v);
        _mm_storeh_pd(second, v);
    }
};

MALLOW_INLINE F4 operator+(F4 a, F4 b) noexcept
{
    return {_mm_add_ps(a.v, b.v)};
}
MALLOW_INLINE F4 operator-(F4 a, F4 b) noexcept
{
    return {_mm_sub_ps(a.v, b.v)};
}
MALLOW_INLINE F4 operator*(F4 a, F4 b) noexcept
{
    return {_mm_mul_ps(a.v, b.v)};
}
MALLOW_INLINE M4 operator<(F4 a, F4 b) noexcept
{
    return {_mm_cmplt_ps(a.v, b.v)};
}
MALLOW_INLINE M4 operator<=(F4 a, F4 b) noexcept
{
    return {_mm_cmple_ps(a.v, b.v)};
}
MALLOW_INLINE M4 operator>(F4 a, F4 b) noexcept
{
    return {_mm_cmpgt_ps(a.v, b.v)};
}
MALLOW_INLINE M4 operator==(F4 a, F4 b) noexcept
{
    return {_mm_cmpeq_ps(a.v, b.v)};
}
// !(a <= b): set for NaN too.
MALLOW_INLINE M4 notAtMost(F4 a, F4 b) noexcept
{
    return {_mm_cmpnle_ps(a.v, b.v)};
}
MALLOW_INLINE M4 operator|(M4 a, M4 b) noexcept
{
    return {_mm_or_ps(a.v, b.v)};
}
MALLOW_INLINE M4 noLanes() noexcept
{
    return {_mm_setzero_ps()};
}
MALLOW_INLINE bool anyOf(M4 m) noexcept
{
    return _mm_movemask_ps(m.v) != 0;
}
MALLOW_INLINE bool allOf(M4 m) noexcept
{
    return _mm_movemask_ps(m.v) == 0xF;
}
// The lanes of `x` where `m` is set, +0 elsewhere.
MALLOW_INLINE F4 keep(M4 m, F4 x) noexcept
{
    return {_mm_and_ps(m.v, x.v)};
}
// The sign bit cleared: NaNs stay NaN.
MALLOW_INLINE F4 absolute(F4 x) noexcept
{
    return {_mm_and_ps(x.v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)))};
}
// Lanes that are infinite or NaN: x - x is NaN exactly there.
MALLOW_INLINE M4 nonFinite(F4 x) noexcept
{
    return {_mm_cmpneq_ps(_mm_sub_ps(x.v, x.v), _mm_setzero_ps())};
}
// Limited to -1..1; `x` must not be NaN.
MALLOW_INLINE F4 limitToOne(F4 x) noexcept
{
    return {_mm_max_ps(_mm_min_ps(x.v, _mm_set1_ps(1.0f)), _mm_set1_ps(-1.0f))};
}
// {a0, b0, a1, b1} and {a2, b2, a3, b3}.
MALLOW_INLINE F4 zipLow(F4 a, F4 b) noexcept
{
    return {_mm_unpacklo_ps(a.v, b.v)};
}
MALLOW_INLINE F4 zipHigh(F4 a, F4 b) noexcept
{
    return {_mm_unpackhi_ps(a.v, b.v)};
}
// {a0, a1, b0, b1} and {a2, a3, b2, b3}.
MALLOW_INLINE F4 lowHalves(F4 a, F4 b) noexcept
{
    return {_mm_movelh_ps(a.v, b.v)};
}
MALLOW_INLINE F4 highHalves(F4 a, F4 b) noexcept
{
    return {_mm_movehl_ps(b.v, a.v)};
}
// {x[lane], 0, 0, 0}.
template <int lane> MALLOW_INLINE F4 laneAlone(F4 x) noexcept
{
    return {_mm_move_ss(_mm_setzero_ps(), _mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(lane, lane, lane, lane)))};
}

MALLOW_INLINE D2 operator+(D2 a, D2 b) noexcept
{
    return {_mm_add_pd(a.v, b.v)};
}
MALLOW_INLINE D2 operator-(D2 a, D2 b) noexcept
{
    return {_mm_sub_pd(a.v, b.v)};
}
MALLOW_INLINE D2 operator*(D2 a, D2 b) noexcept
{
    return {_mm_mul_pd(a.v, b.v)};
}
// {a0, a1, b0, b1} in single precision; two lanes of one D2 narrowed.
MALLOW_INLINE F4 narrow(D2 a, D2 b) noexcept
{
    return {_mm_movelh_ps(_mm_cvtpd_ps(a.v), _mm_cvtpd_ps(b.v))};
}
MALLOW_INLINE void storeNarrowed(float* p, D2 x) noexcept
{
    _mm_storel_pi(reinterpret_cast<__m64*>(p), _mm_cvtpd_ps(x.v));
}

#endif

#if defined(MALLOW_SIMD_AVX2)

struct D4
{
    __m256d v;
    static MALLOW_INLINE D4 load(const double* p) noexcept { return {_mm256_loadu_pd(p)}; }
    static MALLOW_INLINE D4 splat(double x) noexcept { return {_mm256_set1_pd(x)}; }
    static MALLOW_INLINE D4 of(double a, double b, double c, double d) noexcept
    {
        return {_mm256_setr_pd(a, b, c, d)};
    }
    // {p[0], p[1], p[0], p[1]}.
    static MALLOW_INLINE D4 loadPairTwice(const double* p) noexcept
    {
        return {_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(p))};
    }
    MALLOW_INLINE void store(double* p) const noexcept { _mm256_storeu_pd(p, v); }
};

MALLOW_INLINE D4 operator+(D4 a, D4 b) noexcept
{
    return {_mm256_add_pd(a.v, b.v)};
}
MALLOW_INLINE D4 operator-(D4 a, D4 b) noexcept
{
    return {_mm256_sub_pd(a.v, b.v)};
}
MALLOW_INLINE D4 operator*(D4 a, D4 b) noexcept
{
    return {_mm256_mul_pd(a.v, b.v)};
}
MALLOW_INLINE D4 widen(F4 x) noexcept
{
    return {_mm256_cvtps_pd(x.v)};
}
MALLOW_INLINE F4 narrow(D4 x) noexcept
{
    return {_mm256_cvtpd_ps(x.v)};
}
// a * b + c, rounded once.
MALLOW_INLINE D4 multiplyAdd(D4 a, D4 b, D4 c) noexcept
{
    return {_mm256_fmadd_pd(a.v, b.v, c.v)};
}
// `x` with its sign flipped in the lanes where the lowest bit of `bits` is set.
MALLOW_INLINE D4 flipSignWhereOdd(D4 x, D4 bits) noexcept
{
    return {_mm256_xor_pd(x.v, _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(bits.v), 63)))};
}

#elif defined(MALLOW_SIMD_SSE2)

// Two registers; each operation works on both halves.
struct D4
{
    D2 low, high;
    static MALLOW_INLINE D4 load(const double* p) noexcept { return {D2::load(p), D2::load(p + 2)}; }
    static MALLOW_INLINE D4 splat(double x) noexcept { return {D2::splat(x), D2::splat(x)}; }
    static MALLOW_INLINE D4 of(double a, double b, double c, double d) noexcept
    {
        return {D2::of(a, b), D2::of(c, d)};
    }
    static MALLOW_INLINE D4 loadPairTwice(const double* p) noexcept
    {
        const D2 pair = D2::load(p);
        return {pair, pair};
    }
    MALLOW_INLINE void store(double* p) const noexcept
    {
        low.store(p);
        high.store(p + 2);
    }
};

MALLOW_INLINE D4 operator+(D4 a, D4 b) noexcept
{
    return {a.low + b.low, a.high + b.high};
}
MALLOW_INLINE D4 operator-(D4 a, D4 b) noexcept
{
    return {a.low - b.low, a.high - b.high};
}
MALLOW_INLINE D4 operator*(D4 a, D4 b) noexcept
{
    return {a.low * b.low, a.high * b.high};
}
MALLOW_INLINE D4 widen(F4 x) noexcept
{
    return {{_mm_cvtps_pd(x.v)}, {_mm_cvtps_pd(_mm_movehl_ps(x.v, x.v))}};
}
MALLOW_INLINE F4 narrow(D4 x) noexcept
{
    return narrow(x.low, x.high);
}
// a * b + c, rounded twice: SSE2 has no fused multiply-add.
MALLOW_INLINE D4 multiplyAdd(D4 a, D4 b, D4 c) noexcept
{
    return a * b + c;
}
MALLOW_INLINE D4 flipSignWhereOdd(D4 x, D4 bits) noexcept
{
    const auto flip = [](__m128d value, __m128d lowestBit)
    { return _mm_xor_pd(value, _mm_castsi128_pd(_mm_slli_epi64(_mm_castpd_si128(lowestBit), 63))); };
    return {{flip(x.low.v, bits.low.v)}, {flip(x.high.v, bits.high.v)}};
}

#elif defined(MALLOW_SIMD_NEON)

struct F4
{
    float32x4_t v;
    static MALLOW_INLINE F4 load(const float* p) noexcept { return {vld1q_f32(p)}; }
    static MALLOW_INLINE F4 splat(float x) noexcept { return {vdupq_n_f32(x)}; }
    MALLOW_INLINE void store(float* p) const noexcept { vst1q_f32(p, v); }
    MALLOW_INLINE void storeTwo(float* p) const noexcept { vst1_f32(p, vget_low_f32(v)); }
};
struct M4
{
    uint32x4_t v;
};
struct D2
{
    float64x2_t v;
    static MALLOW_INLINE D2 load(const double* p) noexcept { return {vld1q_f64(p)}; }
    static MALLOW_INLINE D2 splat(double x) noexcept { return {vdupq_n_f64(x)}; }
    static MALLOW_INLINE D2 of(double a, double b) noexcept
    {
        return {vcombine_f64(vdup_n_f64(a), vdup_n_f64(b))};
    }
    MALLOW_INLINE void store(double* p) const noexcept { vst1q_f64(p, v); }
    MALLOW_INLINE void storeLanes(double* first, double* second) const noexcept
    {
        vst1q_lane_f64(first, v, 0);
        vst1q_lane_f64(second, v, 1);
    }
};
struct D4
{
    D2 low, high;
    static MALLOW_INLINE D4 load(const double* p) noexcept { return {D2::load(p), D2::load(p + 2)}; }
    static MALLOW_INLINE D4 splat(double x) noexcept { return {D2::splat(x), D2::splat(x)}; }
    static MALLOW_INLINE D4 of(double a, double b, double c, double d) noexcept
    {
        return {D2::of(a, b), D2::of(c, d)};
    }
    static MALLOW_INLINE D4 loadPairTwice(const double* p) noexcept
    {
        const D2 pair = D2::load(p);
        return {pair, pair};
    }
    MALLOW_INLINE void store(double* p) const noexcept
    {
        low.store(p);
        high.store(p + 2);
    }
};

MALLOW_INLINE F4 operator+(F4 a, F4 b) noexcept
{
    return {vaddq_f32(a.v, b.v)};
}
MALLOW_INLINE F4 operator-(F4 a, F4 b) noexcept
{
    return {vsubq_f32(a.v, b.v)};
}
MALLOW_INLINE F4 operator*(F4 a, F4 b) noexcept
{
    return {vmulq_f32(a.v, b.v)};
}
MALLOW_INLINE M4 operator<(F4 a, F4 b) noexcept
{
    return {vcltq_f32(a.v, b.v)};
}
MALLOW_INLINE M4 operator<=(F4 a, F4 b) noexcept
{
    return {vcleq_f32(a.v, b.v)};
}
MALLOW_INLINE M4 operator>(F4 a, F4 b) noexcept
{
    return {vcgtq_f32(a.v, b.v)};
}
MALLOW_INLINE M4 operator==(F4 a, F4 b) noexcept
{
    return {vceqq_f32(a.v, b.v)};
}
MALLOW_INLINE M4 notAtMost(F4 a, F4 b) noexcept
{
    return {vmvnq_u32(vcleq_f32(a.v, b.v))};
}
MALLOW_INLINE M4 operator|(M4 a, M4 b) noexcept
{
    return {vorrq_u32(a.v, b.v)};
}
MALLOW_INLINE M4 noLanes() noexcept
{
    return {vdupq_n_u32(0)};
}
MALLOW_INLINE bool anyOf(M4 m) noexcept
{
    return vmaxvq_u32(m.v) != 0;
}
MALLOW_INLINE bool allOf(M4 m) noexcept
{
    return vminvq_u32(m.v) != 0;
}
MALLOW_INLINE F4 keep(M4 m, F4 x) noexcept
{
    return {vreinterpretq_f32_u32(vandq_u32(m.v, vreinterpretq_u32_f32(x.v)))};
}
MALLOW_INLINE F4 absolute(F4 x) noexcept
{
    return {vabsq_f32(x.v)};
}
MALLOW_INLINE M4 nonFinite(F4 x) noexcept
{
    return {vmvnq_u32(vceqq_f32(vsubq_f32(x.v, x.v), vdupq_n_f32(0.0f)))};
}
// `x` is never NaN here, where NEON's and SSE's minimum and maximum would differ.
MALLOW_INLINE F4 limitToOne(F4 x) noexcept
{
    return {vmaxq_f32(vminq_f32(x.v, vdupq_n_f32(1.0f)), vdupq_n_f32(-1.0f))};
}
MALLOW_INLINE F4 zipLow(F4 a, F4 b) noexcept
{
    return {vzip1q_f32(a.v, b.v)};
}
MALLOW_INLINE F4 zipHigh(F4 a, F4 b) noexcept
{
    return {vzip2q_f32(a.v, b.v)};
}
MALLOW_INLINE F4 lowHalves(F4 a, F4 b) noexcept
{
    return {vcombine_f32(vget_low_f32(a.v), vget_low_f32(b.v))};
}
MALLOW_INLINE F4 highHalves(F4 a, F4 b) noexcept
{
    return {vcombine_f32(vget_high_f32(a.v), vget_high_f32(b.v))};
}
template <int lane> MALLOW_INLINE F4 laneAlone(F4 x) noexcept
{
    return {vsetq_lane_f32(vgetq_lane_f32(x.v, lane), vdupq_n_f32(0.0f), 0)};
}

MALLOW_INLINE D2 operator+(D2 a, D2 b) noexcept
{
    return {vaddq_f64(a.v, b.v)};
}
MALLOW_INLINE D2 operator-(D2 a, D2 b) noexcept
{
    return {vsubq_f64(a.v, b.v)};
}
MALLOW_INLINE D2 operator*(D2 a, D2 b) noexcept
{
    return {vmulq_f64(a.v, b.v)};
}
MALLOW_INLINE F4 narrow(D2 a, D2 b) noexcept
{
    return {vcvt_high_f32_f64(vcvt_f32_f64(a.v), b.v)};
}
MALLOW_INLINE void storeNarrowed(float* p, D2 x) noexcept
{
    vst1_f32(p, vcvt_f32_f64(x.v));
}

MALLOW_INLINE D4 operator+(D4 a, D4 b) noexcept
{
    return {a.low + b.low, a.high + b.high};
}
MALLOW_INLINE D4 operator-(D4 a, D4 b) noexcept
{
    return {a.low - b.low, a.high - b.high};
}
MALLOW_INLINE D4 operator*(D4 a, D4 b) noexcept
{
    return {a.low * b.low, a.high * b.high};
}
MALLOW_INLINE D4 widen(F4 x) noexcept
{
    return {{vcvt_f64_f32(vget_low_f32(x.v))}, {vcvt_high_f64_f32(x.v)}};
}
MALLOW_INLINE F4 narrow(D4 x) noexcept
{
    return narrow(x.low, x.high);
}
// a * b + c, rounded once: every arm64 processor fuses.
MALLOW_INLINE D4 multiplyAdd(D4 a, D4 b, D4 c) noexcept
{
    return {{vfmaq_f64(c.low.v, a.low.v, b.low.v)}, {vfmaq_f64(c.high.v, a.high.v, b.high.v)}};
}
MALLOW_INLINE D4 flipSignWhereOdd(D4 x, D4 bits) noexcept
{
    const auto flip = [](float64x2_t value, float64x2_t lowestBit)
    {
        return vreinterpretq_f64_u64(
            veorq_u64(vreinterpretq_u64_f64(value), vshlq_n_u64(vreinterpretq_u64_f64(lowestBit), 63)));
    };
    return {{flip(x.low.v, bits.low.v)}, {flip(x.high.v, bits.high.v)}};
}

#else // portable

template <typename T, int n> struct Lanes
{
    T at[n];
};

struct F4 : Lanes<float, 4>
{
    static MALLOW_INLINE F4 load(const float* p) noexcept
    {
        F4 x;
        std::memcpy(x.at, p, sizeof x.at);
        return x;
    }
    static MALLOW_INLINE F4 splat(float v) noexcept { return {{{v, v, v, v}}}; }
    MALLOW_INLINE void store(float* p) const noexcept { std::memcpy(p, at, sizeof at); }
    MALLOW_INLINE void storeTwo(float* p) const noexcept { std::memcpy(p, at, 2 * sizeof(float)); }
};
struct M4 : Lanes<bool, 4>
{
};
struct D2 : Lanes<double, 2>
{
    static MALLOW_INLINE D2 load(const double* p) noexcept { return {{{p[0], p[1]}}}; }
    static MALLOW_INLINE D2 splat(double v) noexcept { return {{{v, v}}}; }
    static MALLOW_INLINE D2 of(double a, double b) noexcept { return {{{a, b}}}; }
    MALLOW_INLINE void store(double* p) const noexcept { std::memcpy(p, at, sizeof at); }
    MALLOW_INLINE void storeLanes(double* first, double* second) const noexcept
    {
        *first = at[0];
        *second = at[1];
    }
};
struct D4 : Lanes<double, 4>
{
    static MALLOW_INLINE D4 load(const double* p) noexcept { return {{{p[0], p[1], p[2], p[3]}}}; }
    static MALLOW_INLINE D4 splat(double v) noexcept { return {{{v, v, v, v}}}; }
    static MALLOW_INLINE D4 of(double a, double b, double c, double d) noexcept { return {{{a, b, c, d}}}; }
    static MALLOW_INLINE D4 loadPairTwice(const double* p) noexcept { return {{{p[0], p[1], p[0], p[1]}}}; }
    MALLOW_INLINE void store(double* p) const noexcept { std::memcpy(p, at, sizeof at); }
};

// Lane by lane: `result.at[i] = f(a.at[i], b.at[i])`.
template <typename R, typename A, typename B, typename Op> MALLOW_INLINE R eachLane(A a, B b, Op op) noexcept
{
    R r;
    for (int i = 0; i < int(sizeof r.at / sizeof r.at[0]); ++i)
        r.at[i] = op(a.at[i], b.at[i]);
    return r;
}

MALLOW_INLINE F4 operator+(F4 a, F4 b) noexcept
{
    return eachLane<F4>(a, b, [](float x, float y) { return x + y; });
}
MALLOW_INLINE F4 operator-(F4 a, F4 b) noexcept
{
    return eachLane<F4>(a, b, [](float x, float y) { return x - y; });
}
MALLOW_INLINE F4 operator*(F4 a, F4 b) noexcept
{
    return eachLane<F4>(a, b, [](float x, float y) { return x * y; });
}
MALLOW_INLINE M4 operator<(F4 a, F4 b) noexcept
{
    return eachLane<M4>(a, b, [](float x, float y) { return x < y; });
}
MALLOW_INLINE M4 operator<=(F4 a, F4 b) noexcept
{
    return eachLane<M4>(a, b, [](float x, float y) { return x <= y; });
}
MALLOW_INLINE M4 operator>(F4 a, F4 b) noexcept
{
    return eachLane<M4>(a, b, [](float x, float y) { return x > y; });
}
MALLOW_INLINE M4 operator==(F4 a, F4 b) noexcept
{
    return eachLane<M4>(a, b, [](float x, float y) { return x == y; });
}
MALLOW_INLINE M4 notAtMost(F4 a, F4 b) noexcept
{
    return eachLane<M4>(a, b, [](float x, float y) { return !(x <= y); });
}
MALLOW_INLINE M4 operator|(M4 a, M4 b) noexcept
{
    return eachLane<M4>(a, b, [](bool x, bool y) { return x || y; });
}
MALLOW_INLINE M4 noLanes() noexcept
{
    return {{{false, false, false, false}}};
}
MALLOW_INLINE bool anyOf(M4 m) noexcept
{
    return m.at[0] || m.at[1] || m.at[2] || m.at[3];
}
MALLOW_INLINE bool allOf(M4 m) noexcept
{
    return m.at[0] && m.at[1] && m.at[2] && m.at[3];
}
MALLOW_INLINE F4 keep(M4 m, F4 x) noexcept
{
    return eachLane<F4>(m, x, [](bool set, float v) { return set ? v : 0.0f; });
}
MALLOW_INLINE F4 absolute(F4 x) noexcept
{
    return eachLane<F4>(x, x, [](float v, float) { return std::fabs(v); });
}
MALLOW_INLINE M4 nonFinite(F4 x) noexcept
{
    return eachLane<M4>(x, x, [](float v, float) { return !std::isfinite(v); });
}
// The comparisons in the order SSE's minps and maxps make them.
MALLOW_INLINE F4 limitToOne(F4 x) noexcept
{
    return eachLane<F4>(x, x,
                        [](float v, float)
                        {
                            const float below = v < 1.0f ? v : 1.0f;
                            return below > -1.0f ? below : -1.0f;
                        });
}
MALLOW_INLINE F4 zipLow(F4 a, F4 b) noexcept
{
    return {{{a.at[0], b.at[0], a.at[1], b.at[1]}}};
}
MALLOW_INLINE F4 zipHigh(F4 a, F4 b) noexcept
{
    return {{{a.at[2], b.at[2], a.at[3], b.at[3]}}};
}
MALLOW_INLINE F4 lowHalves(F4 a, F4 b) noexcept
{
    return {{{a.at[0], a.at[1], b.at[0], b.at[1]}}};
}
MALLOW_INLINE F4 highHalves(F4 a, F4 b) noexcept
{
    return {{{a.at[2], a.at[3], b.at[2], b.at[3]}}};
}
template <int lane> MALLOW_INLINE F4 laneAlone(F4 x) noexcept
{
    return {{{x.at[lane], 0.0f, 0.0f, 0.0f}}};
}

MALLOW_INLINE D2 operator+(D2 a, D2 b) noexcept
{
    return eachLane<D2>(a, b, [](double x, double y) { return x + y; });
}
MALLOW_INLINE D2 operator-(D2 a, D2 b) noexcept
{
    return eachLane<D2>(a, b, [](double x, double y) { return x - y; });
}
MALLOW_INLINE D2 operator*(D2 a, D2 b) noexcept
{
    return eachLane<D2>(a, b, [](double x, double y) { return x * y; });
}
MALLOW_INLINE D4 operator+(D4 a, D4 b) noexcept
{
    return eachLane<D4>(a, b, [](double x, double y) { return x + y; });
}
MALLOW_INLINE D4 operator-(D4 a, D4 b) noexcept
{
    return eachLane<D4>(a, b, [](double x, double y) { return x - y; });
}
MALLOW_INLINE D4 operator*(D4 a, D4 b) noexcept
{
    return eachLane<D4>(a, b, [](double x, double y) { return x * y; });
}
MALLOW_INLINE F4 narrow(D2 a, D2 b) noexcept
{
    return {{{float(a.at[0]), float(a.at[1]), float(b.at[0]), float(b.at[1])}}};
}
MALLOW_INLINE void storeNarrowed(float* p, D2 x) noexcept
{
    p[0] = float(x.at[0]);
    p[1] = float(x.at[1]);
}
MALLOW_INLINE D4 widen(F4 x) noexcept
{
    return {{{x.at[0], x.at[1], x.at[2], x.at[3]}}};
}
MALLOW_INLINE F4 narrow(D4 x) noexcept
{
    return {{{float(x.at[0]), float(x.at[1]), float(x.at[2]), float(x.at[3])}}};
}
// Rounded twice, as the build's floating-point settings forbid contracting it.
MALLOW_INLINE D4 multiplyAdd(D4 a, D4 b, D4 c) noexcept
{
    return a * b + c;
}
MALLOW_INLINE D4 flipSignWhereOdd(D4 x, D4 bits) noexcept
{
    return eachLane<D4>(x, bits,
                        [](double value, double lowestBit)
                        {
                            std::uint64_t v, b;
                            std::memcpy(&v, &value, sizeof v);
                            std::memcpy(&b, &lowestBit, sizeof b);
                            v ^= b << 63;
                            std::memcpy(&value, &v, sizeof v);
                            return value;
                        });
}

#endif

} // namespace
} // namespace mallow::simd

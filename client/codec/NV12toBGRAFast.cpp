// The vector rows of NV12toBGRA: 16 pixels a step in 32-bit sums, so every
// result equals the plain formula bit for bit.
#include "codec/NV12toBGRA.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CODEC_HAVE_AVX2_ROWS 1
#endif

namespace {

#ifdef CODEC_HAVE_AVX2_ROWS

__attribute__((target("avx2"))) int RowAvx2(const uint8_t* y, const uint8_t* uv, int count,
                                            uint8_t* out) {
    // madd of (C, 1) pairs with (298, 128) gives 298 C + 128 in one step.
    const __m256i lumaCoef = _mm256_set1_epi32(298 | (128 << 16));
    const __m256i blueCoef = _mm256_set1_epi32(541);
    const __m256i greenCoef = _mm256_set1_epi32(static_cast<int32_t>(
        static_cast<uint16_t>(-55) | (static_cast<uint32_t>(static_cast<uint16_t>(-136)) << 16)));
    const __m256i redCoef = _mm256_set1_epi32(459 << 16);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i sixteen = _mm256_set1_epi16(16);
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i max = _mm256_set1_epi16(255);
    const __m256i alpha = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
    int k = 0;
    for (; k + 16 <= count; k += 16) {
        __m256i luma =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + k)));
        __m256i c = _mm256_subs_epu16(luma, sixteen);  // Y below 16 counts as 16
        // Lanes hold pixels 0-3 | 8-11 (lo) and 4-7 | 12-15 (hi).
        __m256i yLo = _mm256_madd_epi16(_mm256_unpacklo_epi16(c, ones), lumaCoef);
        __m256i yHi = _mm256_madd_epi16(_mm256_unpackhi_epi16(c, ones), lumaCoef);
        // (D, E) pairs, pairs 0-3 | 4-7.
        __m256i de = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + k))), bias);
        __m256i result[3];
        const __m256i coefs[3] = {blueCoef, greenCoef, redCoef};
        for (int i = 0; i < 3; ++i) {
            __m256i chroma = _mm256_madd_epi16(de, coefs[i]);
            // Each pair's term twice: pixels 0-3 | 8-11 and 4-7 | 12-15.
            __m256i lo = _mm256_add_epi32(yLo, _mm256_unpacklo_epi32(chroma, chroma));
            __m256i hi = _mm256_add_epi32(yHi, _mm256_unpackhi_epi32(chroma, chroma));
            __m256i packed = _mm256_packs_epi32(_mm256_srai_epi32(lo, 8), _mm256_srai_epi32(hi, 8));
            result[i] = _mm256_min_epi16(_mm256_max_epi16(packed, zero), max);  // pixels 0-15
        }
        __m256i bg = _mm256_or_si256(result[0], _mm256_slli_epi16(result[1], 8));
        __m256i ra = _mm256_or_si256(result[2], alpha);
        __m256i lo = _mm256_unpacklo_epi16(bg, ra);  // pixels 0-3 | 8-11
        __m256i hi = _mm256_unpackhi_epi16(bg, ra);  // pixels 4-7 | 12-15
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * k),
                            _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * k + 32),
                            _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return k;
}
#endif

}  // namespace

void NV12RowToBGRAFast(const uint8_t* y, const uint8_t* uv, int count, uint8_t* out) {
    int done = 0;
#ifdef CODEC_HAVE_AVX2_ROWS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        done = RowAvx2(y, uv, count, out);
#endif
    if (done < count)
        NV12RowToBGRAPlain(y + done, uv + done, count - done, out + 4 * done);
}

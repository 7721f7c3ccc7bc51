// SPDX-License-Identifier: GPL-3.0-or-later
// The vector rows of NV12toBGRA, equal to the plain formula bit for bit.
//
// Each 32-bit sum is rebuilt from 16-bit steps that cannot lose a bit. With
// 541 = 512 + 29 and 459 = 512 - 53 the multiples of 256 come out exactly:
//   B = 2D + floor((298C + 29D + 128) / 256)
//   G =      floor((298C - 55D - 136E + 128) / 256)
//   R = 2E + floor((298C - 53E + 128) / 256)
// Each remaining X is 2Z + (D or E), so floor(X / 256) = floor(Z / 128) with
//   Z_B = 149C + 14D + floor(D/2) + 64          in -1792 .. 37516
//   Z_G = 149C - 28D - 68E + floor(D/2) + 64    in -12065 .. 47899
//   Z_R = 149C - 27E + floor(E/2) + 64          in -3302 .. 39067
// and Z plus 128k (k = 14, 96, 27) lies in 0 .. 65535: a 16-bit unsigned
// shift by 7 then gives floor(Z / 128) + k. The chroma parts are computed
// once for the two rows that share them.
#include "codec/NV12toBGRA.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Guards the vector code and its use below; on other processors the plain form does all the work.
#define CODEC_HAVE_VECTOR_ROWS 1
#endif

namespace {

#ifdef CODEC_HAVE_VECTOR_ROWS

// Each offset lifts the smallest Z to zero or more without passing 65535 at the top: blue spans 0
// to 39308, green 223 to 60187 and red 154 to 42523. Changing one means checking both ends again.
constexpr int kBlueOffset = 14, kGreenOffset = 96, kRedOffset = 27;

// The target attribute lets these functions use instructions the rest of the file may not be built
// for. Code marked this way must therefore run only after the matching processor check.
#define CODEC_AVX2 __attribute__((target("avx2"), always_inline))
#define CODEC_AVX512 __attribute__((target("avx512f,avx512bw"), always_inline))

// 16 pixels: pixels 0-7 in the low lane, 8-15 in the high one.
struct Chroma16 {
    __m256i blue, green, red;  // chroma parts of Z plus 128k
    // Adding these after the shift by 7 restores the multiple of 256 split off from the sum and
    // takes k out again, in a single addition.
    __m256i blueOut, redOut;   // 2D - 14 and 2E - 27
};

// The multipliers are hidden from the compiler: it would otherwise turn each
// multiply into several shifts and adds, which costs more than one multiply.
struct Constants16 {
    __m256i k14, k28, k68, k27, k149;
    __m256i bias128, sixteen, opaque255, greenOffset;
    __m256i blueBias, greenBias, redBias, blueOffset, redOffset;
};

CODEC_AVX2 inline __m256i Opaque(__m256i v) {
    // An empty instruction that claims to read and change v, so the compiler can no longer treat
    // it as a known constant.
    asm("" : "+x"(v));
    return v;
}

CODEC_AVX2 inline Constants16 MakeConstants16() {
    Constants16 k;
    k.k14 = Opaque(_mm256_set1_epi16(14));
    // Negative factors work with the low-half multiply because the signed products fit 16 bits:
    // -28 * -128 = 3584.
    k.k28 = Opaque(_mm256_set1_epi16(-28));
    k.k68 = Opaque(_mm256_set1_epi16(-68));
    k.k27 = Opaque(_mm256_set1_epi16(-27));
    k.k149 = Opaque(_mm256_set1_epi16(149));
    k.bias128 = _mm256_set1_epi16(128);
    k.sixteen = _mm256_set1_epi16(16);
    k.opaque255 = _mm256_set1_epi16(255);
    k.greenOffset = _mm256_set1_epi16(kGreenOffset);
    // The rounding 64 and the offset 128k are joined into one addend, 64 + 128 * 14 = 1856 for
    // blue.
    k.blueBias = _mm256_set1_epi16(64 + 128 * kBlueOffset);
    k.greenBias = _mm256_set1_epi16(64 + 128 * kGreenOffset);
    k.redBias = _mm256_set1_epi16(64 + 128 * kRedOffset);
    k.blueOffset = _mm256_set1_epi16(kBlueOffset);
    k.redOffset = _mm256_set1_epi16(kRedOffset);
    return k;
}

CODEC_AVX2 inline __m256i LoadBytes16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

CODEC_AVX2 inline Chroma16 LoadChroma16(const uint8_t* uv, const Constants16& k) {
    // D and E now alternate as signed 16-bit values from -128 to 127.
    __m256i de = _mm256_sub_epi16(LoadBytes16(uv), k.bias128);
    // The byte shuffle works within each 16-byte lane. Here it copies the D of each pair into the
    // places of both its pixels: bytes 0, 1 fill words 0 and 1, bytes 4, 5 fill words 2 and 3. The
    // next mask does the same for E.
    const __m256i pickU = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1,
                                           0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    const __m256i pickV = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15,
                                           2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
    __m256i d = _mm256_shuffle_epi8(de, pickU);
    __m256i e = _mm256_shuffle_epi8(de, pickV);
    // The arithmetic shift rounds down, as the formula needs: -3 becomes -2, not -1.
    __m256i halfD = _mm256_srai_epi16(d, 1);
    __m256i halfE = _mm256_srai_epi16(e, 1);
    Chroma16 t;
    // The smallest blue part is -1792 - 64 + 1856 = 0, at D = -128, so it is never negative.
    t.blue = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(d, k.k14), halfD), k.blueBias);
    t.green = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(d, k.k28), _mm256_mullo_epi16(e, k.k68)),
        _mm256_add_epi16(halfD, k.greenBias));
    t.red = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(e, k.k27), halfE), k.redBias);
    t.blueOut = _mm256_sub_epi16(_mm256_add_epi16(d, d), k.blueOffset);
    t.redOut = _mm256_sub_epi16(_mm256_add_epi16(e, e), k.redOffset);
    return t;
}

CODEC_AVX2 inline void ConvertRow16(const uint8_t* y, const Chroma16& t, const Constants16& k,
                                    uint8_t* out) {
    __m256i c = _mm256_subs_epu16(LoadBytes16(y), k.sixteen);  // Y < 16 counts as 16
    // The product reaches 149 * 239 = 35611, beyond a signed 16-bit value. It is right only when
    // read as unsigned, hence the logical shifts below.
    __m256i c149 = _mm256_mullo_epi16(c, k.k149);
    // Y 235 and U 240 give C = 219 and D = 112: 32631 + 3480 = 36111, shifted to 282, plus 224 -
    // 14 makes 492. This is the plain form's value before clamping.
    __m256i b = _mm256_add_epi16(_mm256_srli_epi16(_mm256_add_epi16(c149, t.blue), 7), t.blueOut);
    // Green has no doubled chroma term to add back, so its offset is simply subtracted. The
    // unsigned saturation already turns negative results into 0.
    __m256i g =
        _mm256_subs_epu16(_mm256_srli_epi16(_mm256_add_epi16(c149, t.green), 7), k.greenOffset);
    __m256i r = _mm256_add_epi16(_mm256_srli_epi16(_mm256_add_epi16(c149, t.red), 7), t.redOut);
    // Saturating packs clamp to 0..255.
    __m256i bg = _mm256_packus_epi16(b, g);
    __m256i ra = _mm256_packus_epi16(r, k.opaque255);
    // In each lane this gives B, R pairs and the next line G, A pairs; interleaving those two
    // yields bytes in B, G, R, A order.
    __m256i br = _mm256_unpacklo_epi8(bg, ra);
    __m256i ga = _mm256_unpackhi_epi8(bg, ra);
    __m256i lo = _mm256_unpacklo_epi8(br, ga);  // pixels 0-3 | 8-11
    __m256i hi = _mm256_unpackhi_epi8(br, ga);  // pixels 4-7 | 12-15
    // Four 16-byte stores put the lanes in order without a lane shuffle.
    auto* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o, _mm256_castsi256_si128(lo));
    _mm_storeu_si128(o + 1, _mm256_castsi256_si128(hi));
    _mm_storeu_si128(o + 2, _mm256_extracti128_si256(lo, 1));
    _mm_storeu_si128(o + 3, _mm256_extracti128_si256(hi, 1));
}

// Returns how many pixels were converted, a multiple of 16, and leaves the rest to the caller: 40
// pixels give 32. No load or store reaches beyond count.
__attribute__((target("avx2"))) int RowPairAvx2(const uint8_t* y0, const uint8_t* y1,
                                                const uint8_t* uv, int count, uint8_t* out0,
                                                uint8_t* out1) {
    const Constants16 k = MakeConstants16();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        // The chroma offset equals the pixel offset, since two pixels share two bytes. Because i
        // is even, the load starts on a U byte.
        Chroma16 t = LoadChroma16(uv + i, k);
        ConvertRow16(y0 + i, t, k, out0 + 4 * i);
        if (y1 != nullptr)
            ConvertRow16(y1 + i, t, k, out1 + 4 * i);
    }
    return i;
}

// 32 pixels, lane L holding pixels 4L..4L+3 and 16+4L..16+4L+3.
struct Chroma32 {
    // The same parts as in Chroma16, for twice as many pixels.
    __m512i blue, green, red, blueOut, redOut;
};

struct Multipliers32 {
    __m512i k14, k28, k68, k27, k149;  // hidden from the compiler, as above
};

CODEC_AVX512 inline __m512i Opaque512(__m512i v) {
    asm("" : "+v"(v));
    return v;
}

CODEC_AVX512 inline Multipliers32 MakeMultipliers32() {
    // The order must follow the fields of Multipliers32, as the values are matched by position.
    return Multipliers32{Opaque512(_mm512_set1_epi16(14)), Opaque512(_mm512_set1_epi16(-28)),
                         Opaque512(_mm512_set1_epi16(-68)), Opaque512(_mm512_set1_epi16(-27)),
                         Opaque512(_mm512_set1_epi16(149))};
}

CODEC_AVX512 inline __m512i LoadBytes32(const uint8_t* p) {
    // Groups of four bytes are reordered before widening, so lane 0 receives bytes 0-3 and 16-19.
    // Luma and chroma go through the same reordering, which keeps each pixel beside its own pair;
    // a group of four holds two whole pairs, so none is split.
    __m256i bytes =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                    _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    return _mm512_cvtepu8_epi16(bytes);
}

CODEC_AVX512 inline Chroma32 LoadChroma32(const uint8_t* uv, const Multipliers32& m) {
    __m512i de = _mm512_sub_epi16(LoadBytes32(uv), _mm512_set1_epi16(128));
    // The AVX2 masks repeated over four lanes, the first row picking D and the second E. The
    // aligned loads below require the 64-byte alignment.
    alignas(64) static const uint8_t kPick[2][64] = {
        {0,  1,  0,  1,  4, 5, 4,  5,  8,  9,  8, 9, 12, 13, 12, 13, 0,  1,  0,  1, 4, 5,
         4,  5,  8,  9,  8, 9, 12, 13, 12, 13, 0, 1, 0,  1,  4,  5,  4,  5,  8,  9, 8, 9,
         12, 13, 12, 13, 0, 1, 0,  1,  4,  5,  4, 5, 8,  9,  8,  9,  12, 13, 12, 13},
        {2,  3,  2,  3,  6,  7,  6,  7,  10, 11, 10, 11, 14, 15, 14, 15, 2,  3,  2,  3,  6,  7,
         6,  7,  10, 11, 10, 11, 14, 15, 14, 15, 2,  3,  2,  3,  6,  7,  6,  7,  10, 11, 10, 11,
         14, 15, 14, 15, 2,  3,  2,  3,  6,  7,  6,  7,  10, 11, 10, 11, 14, 15, 14, 15}};
    __m512i d = _mm512_shuffle_epi8(de, _mm512_load_si512(kPick[0]));
    __m512i e = _mm512_shuffle_epi8(de, _mm512_load_si512(kPick[1]));
    __m512i halfD = _mm512_srai_epi16(d, 1);
    __m512i halfE = _mm512_srai_epi16(e, 1);
    Chroma32 t;
    t.blue = _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(d, m.k14), halfD),
                              _mm512_set1_epi16(64 + 128 * kBlueOffset));
    t.green = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_mullo_epi16(d, m.k28), _mm512_mullo_epi16(e, m.k68)),
        _mm512_add_epi16(halfD, _mm512_set1_epi16(64 + 128 * kGreenOffset)));
    t.red = _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(e, m.k27), halfE),
                             _mm512_set1_epi16(64 + 128 * kRedOffset));
    t.blueOut = _mm512_sub_epi16(_mm512_add_epi16(d, d), _mm512_set1_epi16(kBlueOffset));
    t.redOut = _mm512_sub_epi16(_mm512_add_epi16(e, e), _mm512_set1_epi16(kRedOffset));
    return t;
}

CODEC_AVX512 inline void ConvertRow32(const uint8_t* y, const Chroma32& t, const Multipliers32& m,
                                      uint8_t* out) {
    __m512i c = _mm512_subs_epu16(LoadBytes32(y), _mm512_set1_epi16(16));
    // As in the 16-pixel form, the product has to be read as unsigned.
    __m512i c149 = _mm512_mullo_epi16(c, m.k149);
    __m512i b = _mm512_add_epi16(_mm512_srli_epi16(_mm512_add_epi16(c149, t.blue), 7), t.blueOut);
    __m512i g = _mm512_subs_epu16(_mm512_srli_epi16(_mm512_add_epi16(c149, t.green), 7),
                                  _mm512_set1_epi16(kGreenOffset));
    __m512i r = _mm512_add_epi16(_mm512_srli_epi16(_mm512_add_epi16(c149, t.red), 7), t.redOut);
    __m512i bg = _mm512_packus_epi16(b, g);
    __m512i ra = _mm512_packus_epi16(r, _mm512_set1_epi16(255));
    __m512i br = _mm512_unpacklo_epi8(bg, ra);
    __m512i ga = _mm512_unpackhi_epi8(bg, ra);
    // Thanks to the reordered load, the low halves of the four lanes are pixels 0-15 in order and
    // the high halves 16-31. Two plain stores are enough, with no lane extraction.
    _mm512_storeu_si512(out, _mm512_unpacklo_epi8(br, ga));
    _mm512_storeu_si512(out + 64, _mm512_unpackhi_epi8(br, ga));
}

// Like RowPairAvx2 but in blocks of 32: the returned count is a multiple of 32, and fewer than 32
// pixels give 0.
__attribute__((target("avx512f,avx512bw"))) int RowPairAvx512(const uint8_t* y0, const uint8_t* y1,
                                                              const uint8_t* uv, int count,
                                                              uint8_t* out0, uint8_t* out1) {
    const Multipliers32 m = MakeMultipliers32();
    int k = 0;
    for (; k + 32 <= count; k += 32) {
        Chroma32 t = LoadChroma32(uv + k, m);
        ConvertRow32(y0 + k, t, m, out0 + 4 * k);
        if (y1 != nullptr)
            ConvertRow32(y1 + k, t, m, out1 + 4 * k);
    }
    return k;
}

bool HaveAvx2() {
    // The processor is asked once and the answer kept for later calls.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

bool HaveAvx512() {
    static const bool avx512 =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return avx512;
}

#endif

}  // namespace

std::vector<NV12Rows> AvailableNV12Rows() {
    // The order matters: NV12RowPairToBGRAFast takes the last entry as the best, so a new form
    // must be placed by preference.
    std::vector<NV12Rows> rows{NV12Rows::Plain};
#ifdef CODEC_HAVE_VECTOR_ROWS
    if (HaveAvx2())
        rows.push_back(NV12Rows::Avx2);
    if (HaveAvx512())
        rows.push_back(NV12Rows::Avx512);
#endif
    return rows;
}

const char* NV12RowsName(NV12Rows rows) {
    switch (rows) {
        case NV12Rows::Plain:
            return "plain";
        case NV12Rows::Avx2:
            return "avx2";
        case NV12Rows::Avx512:
            return "avx512";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

void NV12RowPairToBGRAUsing(NV12Rows rows, const uint8_t* y0, const uint8_t* y1, const uint8_t* uv,
                            int count, uint8_t* out0, uint8_t* out1) {
    // Counts the finished pixels across the forms. With AVX-512, a row of 53 takes 32 there, 16
    // with AVX2 and 5 in the plain form.
    int done = 0;
#ifdef CODEC_HAVE_VECTOR_ROWS
    // A form the processor lacks is skipped rather than run, so the call falls back to a narrower
    // form or the plain one with the same result.
    if (rows == NV12Rows::Avx512 && HaveAvx512())
        done = RowPairAvx512(y0, y1, uv, count, out0, out1);
    // Whole blocks only, so the rest still starts on a U, V pair.
    if (rows != NV12Rows::Plain && HaveAvx2() && count - done >= 16)
        done += RowPairAvx2(y0 + done, y1 != nullptr ? y1 + done : nullptr, uv + done, count - done,
                            out0 + 4 * done, out1 != nullptr ? out1 + 4 * done : nullptr);
#endif
    if (done == count)
        return;
    // Also converts whole rows when no vector form ran, as done is then 0.
    NV12RowToBGRAPlain(y0 + done, uv + done, count - done, out0 + 4 * done);
    if (y1 != nullptr)
        NV12RowToBGRAPlain(y1 + done, uv + done, count - done, out1 + 4 * done);
}

void NV12RowPairToBGRAFast(const uint8_t* y0, const uint8_t* y1, const uint8_t* uv, int count,
                           uint8_t* out0, uint8_t* out1) {
    // Chosen on the first call and kept, so the list is not rebuilt for every row pair.
    static const NV12Rows best = AvailableNV12Rows().back();
    NV12RowPairToBGRAUsing(best, y0, y1, uv, count, out0, out1);
}

void NV12RowToBGRAFast(const uint8_t* y, const uint8_t* uv, int count, uint8_t* out) {
    // A null second row makes the pair kernel convert just this one.
    NV12RowPairToBGRAFast(y, nullptr, uv, count, out, nullptr);
}

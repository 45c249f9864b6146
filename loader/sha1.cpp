/*
 * Computes SHA-1 as a stream. vek_sha1_init loads the standard starting state, and vek_sha1_update
 * keeps a partial 64-byte block while passing whole blocks to compress_blocks. vek_sha1_final
 * appends the padding and bit length and writes the digest big-endian. compress_blocks uses the
 * x86 SHA-instruction path when the processor reports it and vek_sha1_allow_hardware has not
 * turned it off; otherwise it uses the portable rounds. The hardware flag and the cached processor
 * check are process-wide. Calls go init, any number of updates, then final once; after final the
 * state needs init again.
 */
#include "sha1.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VEK_SHA1_X86 1
#endif

static uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static void compress(uint32_t h[5], const unsigned char *p)
{
    // Reads the block as sixteen big-endian words and expands them to eighty. It then runs four
    // stages of twenty rounds, each with its own mixing function and constant, and adds the result
    // into h so each block chains onto the last.
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 |
               (uint32_t)p[4 * i + 2] << 8 | (uint32_t)p[4 * i + 3];
    for (int i = 16; i < 80; i++)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

static void compress_blocks_portable(uint32_t h[5], const unsigned char *p, size_t blocks)
{
    for (; blocks; blocks--, p += 64)
        compress(h, p);
}

#ifdef VEK_SHA1_X86
// Naming a cache after a launcher without a marker hashes several
// megabytes on every start; the SHA instructions make that a few ms.
#define VEK_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

template <int F>
VEK_SHA_TARGET __attribute__((always_inline)) static inline void five_groups(__m128i &abcd, __m128i &prev, __m128i w[4], int first)
{
    // Each pass is four rounds, so one call covers the twenty rounds of stage F. w is a ring of
    // four vectors holding the last sixteen schedule words; from the fifth group on, the oldest
    // vector is replaced by the next four words. prev keeps the state from before the latest four
    // rounds, from which sha1nexte derives the next E; the first group adds the saved E to w[0]
    // directly.
    for (int i = first; i < first + 5; i++) {
        __m128i e;
        if (i >= 4)
            w[i & 3] = _mm_sha1msg2_epu32(
                _mm_xor_si128(_mm_sha1msg1_epu32(w[i & 3], w[(i - 3) & 3]), w[(i - 2) & 3]),
                w[(i - 1) & 3]);
        e = i == 0 ? _mm_add_epi32(prev, w[0]) : _mm_sha1nexte_epu32(prev, w[i & 3]);
        prev = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e, F);
    }
}

VEK_SHA_TARGET static void compress_blocks_x86(uint32_t h[5], const unsigned char *p, size_t blocks)
{
    const __m128i swap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    // The state is reordered on entry into the lane layout the SHA instructions use, with E in its
    // own vector, and reordered back on exit.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)h), 0x1B);
    __m128i e0 = _mm_set_epi32((int)h[4], 0, 0, 0);
    for (; blocks; blocks--, p += 64) {
        __m128i w[4];
        for (int i = 0; i < 4; i++)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(p + 16 * i)), swap);
        __m128i abcd_saved = abcd, e_saved = e0, prev = e0;
        five_groups<0>(abcd, prev, w, 0);
        five_groups<1>(abcd, prev, w, 5);
        five_groups<2>(abcd, prev, w, 10);
        five_groups<3>(abcd, prev, w, 15);
        // After eighty rounds the saved state is added back, as compress does with h; E's sum
        // comes from sha1nexte on the last prev.
        e0 = _mm_sha1nexte_epu32(prev, e_saved);
        abcd = _mm_add_epi32(abcd, abcd_saved);
    }
    _mm_storeu_si128((__m128i *)h, _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = (uint32_t)_mm_extract_epi32(e0, 3);
}

static int cpu_has_sha(void)
{
    unsigned a, b, c, d;
    // Requires SSSE3 and SSE4.1 from leaf 1 and the SHA extensions bit from leaf 7, matching the
    // target attribute above.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_SSE4_1))
        return 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29));
}
#endif

static int hardware_allowed = 1;
void vek_sha1_allow_hardware(int allow) { hardware_allowed = allow; }

static void compress_blocks(uint32_t h[5], const unsigned char *p, size_t blocks)
{
#ifdef VEK_SHA1_X86
    static int has_sha = -1;
    // Probed once; -1 means not yet asked.
    if (has_sha < 0)
        has_sha = cpu_has_sha();
    if (has_sha && hardware_allowed) {
        compress_blocks_x86(h, p, blocks);
        return;
    }
#endif
    compress_blocks_portable(h, p, blocks);
}

void vek_sha1_init(struct vek_sha1 *s)
{
    s->h[0] = 0x67452301;
    s->h[1] = 0xEFCDAB89;
    s->h[2] = 0x98BADCFE;
    s->h[3] = 0x10325476;
    s->h[4] = 0xC3D2E1F0;
    s->length = 0;
    s->used = 0;
}

void vek_sha1_update(struct vek_sha1 *s, const void *data, size_t n)
{
    const unsigned char *p = (const unsigned char *)data;
    s->length += n;
    if (s->used) {
        // Example: with 10 bytes pending and 100 arriving, 54 complete the block, which is
        // compressed. The other 46 are fewer than 64, so they are only kept.
        size_t take = 64 - s->used < n ? 64 - s->used : n;
        memcpy(s->block + s->used, p, take);
        s->used += take;
        p += take;
        n -= take;
        if (s->used < 64)
            return;
        compress_blocks(s->h, s->block, 1);
        s->used = 0;
    }
    // Whole blocks are hashed straight from the caller's data without copying; zero blocks does
    // nothing.
    size_t blocks = n / 64;
    compress_blocks(s->h, p, blocks);
    p += blocks * 64;
    n -= blocks * 64;
    memcpy(s->block, p, n);
    s->used = n;
}

void vek_sha1_final(struct vek_sha1 *s, unsigned char digest[20])
{
    // The bit length is taken before padding, because the updates below add to length.
    uint64_t bits = s->length * 8;
    unsigned char pad = 0x80;
    vek_sha1_update(s, &pad, 1);
    unsigned char zero = 0;
    // Zeros until 56 bytes are pending leave room for the 8-byte length. With 55 bytes of message
    // the 0x80 brings used to 56 and no zero follows. With 56 it brings used to 57, zeros fill
    // that block, and 56 more are written in a new one.
    while (s->used != 56)
        vek_sha1_update(s, &zero, 1);
    unsigned char len[8];
    for (int i = 0; i < 8; i++)
        len[i] = (unsigned char)(bits >> (56 - 8 * i));
    vek_sha1_update(s, len, 8);
    for (int i = 0; i < 5; i++) {
        digest[4 * i] = (unsigned char)(s->h[i] >> 24);
        digest[4 * i + 1] = (unsigned char)(s->h[i] >> 16);
        digest[4 * i + 2] = (unsigned char)(s->h[i] >> 8);
        digest[4 * i + 3] = (unsigned char)s->h[i];
    }
}

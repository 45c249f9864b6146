// SHA-1 (FIPS 180) for naming a cache directory after an executable.
#ifndef VEK_SHA1_H
#define VEK_SHA1_H

#include <stddef.h>
#include <stdint.h>

struct vek_sha1 {
    uint32_t h[5];
    uint64_t length;
    unsigned char block[64];
    size_t used;
};

void vek_sha1_init(struct vek_sha1 *s);
void vek_sha1_update(struct vek_sha1 *s, const void *data, size_t n);
void vek_sha1_final(struct vek_sha1 *s, unsigned char digest[20]);
// Whether the processor's SHA instructions are used when present (the
// default); off forces the portable code.
void vek_sha1_allow_hardware(int allow);

#endif

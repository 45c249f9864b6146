// Files the launcher carries in its own image and writes into the private
// directory: the host, the interpreter library and its runtime library.
#ifndef VEK_PAYLOAD_H
#define VEK_PAYLOAD_H

#include <stdint.h>

struct vek_chunk {
    uint32_t length; // 0 ends the list
    const unsigned char *data;
};

struct vek_payload_entry {
    const char *name; // NULL: the launcher's own file name (the host)
    long long size;   // sum of the chunk lengths
    const struct vek_chunk *chunks;
};

// Generated at build time.
extern const struct vek_payload_entry vek_payload[];
extern const int vek_payload_count;

// A descriptor for writing the file under a temporary name, -2 when
// `dir`/`name` is already present with `size` bytes, or -1 after a message.
// *full_path and *temp_path are set in every case.
int vek_create_payload_file(const char *prog, const char *dir, const char *name, long long size,
                            char **full_path, char **temp_path);
// 0 when every chunk was written in full, -1 at the first short write.
int vek_write_payload_chunks(int fd, const struct vek_chunk *chunks);
// Puts a completed temporary file in place; 0, or -1 after a message.
int vek_install_payload_file(const char *prog, const char *temp_path, const char *full_path,
                             long long size);

#endif

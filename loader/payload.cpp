#include "payload.h"

#include "platform.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void report_creation_failure(const char *prog, const char *path, int err)
{
    fprintf(stderr, "%s: creation of %s failed (errno=%i)\n", prog, path, err);
}

// 1 present with the size, 0 absent, -1 present with another size.
static int present_with_size(const char *path, long long size)
{
    struct vek_file_info info;
    if (vek_os_stat(path, &info) != 0)
        return 0;
    return info.size == size ? 1 : -1;
}

int vek_create_payload_file(const char *prog, const char *dir, const char *name, long long size,
                            char **full_path, char **temp_path)
{
    size_t len = strlen(dir) + 1 + strlen(name) + 1;
    *full_path = (char *)malloc(len);
    *temp_path = (char *)malloc(len + 32);
    if (!*full_path || !*temp_path)
        abort();
    sprintf(*full_path, "%s/%s", dir, name);
    // Written under a name of its own and linked into place when complete,
    // so no other launcher ever runs a half-written file.
    sprintf(*temp_path, "%s/.%s.%u.part", dir, name, vek_os_pid());

    int state = present_with_size(*full_path, size);
    if (state > 0)
        return -2;
    if (state < 0) {
        report_creation_failure(prog, *full_path, EEXIST);
        return -1;
    }
    vek_os_unlink(*temp_path); // a leftover of an earlier run with our pid
    int fd = vek_os_create_excl(*temp_path, 0755);
    if (fd < 0) {
        report_creation_failure(prog, *full_path, errno);
        return -1;
    }
    return fd;
}

int vek_write_payload_chunks(int fd, const struct vek_chunk *chunks)
{
    for (const struct vek_chunk *c = chunks; c->length; c++)
        if (vek_os_write(fd, c->data, c->length) != (long)c->length)
            return -1;
    return 0;
}

int vek_install_payload_file(const char *prog, const char *temp_path, const char *full_path,
                             long long size)
{
    int rc = vek_os_link(temp_path, full_path);
    int err = errno;
    vek_os_unlink(temp_path);
    if (rc == 0)
        return 0;
    // Another launcher got there first: its complete file decides.
    if (err == EEXIST && present_with_size(full_path, size) > 0)
        return 0;
    report_creation_failure(prog, full_path, err);
    return -1;
}

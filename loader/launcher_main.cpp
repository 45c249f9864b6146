// The launcher: prepares the stage environment and the private directory,
// writes the carried files there, runs the host and passes on its status.
#include "env_block.h"
#include "payload.h"
#include "platform.h"
#include "private_dir.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Unlike the host's copy of this message, this one has a blank after "errno=".
static const char creation_failed[] =
    "%s: creation of private cache subdirectory %s failed (errno= %i)\n";

// Writes each carried file under a temporary name, closes it, makes it executable and links it
// into place. An entry already present with its size is skipped. The unnamed entry is the host,
// stored under the launcher's own base name, and its path goes to *host_path even when skipped.
// Returns -1 at the first failure.
static int extract_payload(const char *prog, const char *dir, const char *host_name,
                           char **host_path)
{
    for (int i = 0; i < vek_payload_count; i++) {
        const struct vek_payload_entry *e = &vek_payload[i];
        char *full, *temp;
        int fd = vek_create_payload_file(prog, dir, e->name ? e->name : host_name, e->size,
                                         &full, &temp);
        if (!e->name)
            *host_path = full;
        if (fd == -2)
            continue;
        if (fd < 0)
            return -1;
        if (vek_write_payload_chunks(fd, e->chunks) != 0) {
            vek_os_close(fd);
            vek_os_unlink(temp);
            return -1;
        }
        if (vek_os_close(fd) != 0) {
            vek_os_unlink(temp);
            return -1;
        }
        vek_os_chmod(temp, 0755);
        if (vek_install_payload_file(prog, temp, full, e->size) != 0)
            return -1;
    }
    return 0;
}

static void export_arguments(int argc, char **argv)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%i", argc);
    vek_set_env("VEK_ARGC", buf);
    for (int i = 0; i < argc; i++) {
        snprintf(buf, sizeof buf, "VEK_ARGV_%i", i);
        // Removed first because setting changes only the first match, and inherited copies would
        // linger.
        vek_unset_env(buf);
        vek_set_env(buf, argv[i]);
    }
}

int main(int argc, char **argv)
{
    const char *prog = argv[0];
    vek_init_env();

    char *unsafe = 0;
    char *dir = vek_make_private_dir(argv, &unsafe);
    // Saved at once, so the message below reports the errno of the directory step.
    int err = errno;
    if (!dir) {
        if (unsafe && err)
            fprintf(stderr, creation_failed, prog, unsafe, err);
        else if (unsafe)
            fprintf(stderr, VEK_UNSAFE_DIR_FORMAT, prog, unsafe);
        return 255;
    }
    // An existing directory is the usual case and is not an error.
    if (vek_os_mkdir(dir, 0700) != 0 && errno != EEXIST) {
        fprintf(stderr, creation_failed, prog, dir, errno);
        return 255;
    }

    const char *path = vek_get_env("PATH", 0);
    char *program = vek_find_program(argv[0], path ? strdup(path) : 0);
    const char *host_name = vek_base_name(program);

    char *host_path = 0;
    if (extract_payload(prog, dir, host_name, &host_path) != 0)
        return 255;

    export_arguments(argc, argv);
    // Tells the host to leave cleanup to this process, which removes the directory after the host
    // exits.
    vek_set_env("VEK_SPAWNED", "1");
    int status = vek_os_spawn_wait(host_path, argv, vek_os_environ());
    vek_cleanup(dir);
    return status;
}

// Test driver: runs environment-block and private-directory routines one
// command at a time and prints what they return, so the tests can hold
// tables of cases against the real code.
#include "env_block.h"
#include "platform.h"
#include "private_dir.h"
#include "sha1.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static void show(const char *what, const char *value)
{
    // (none) stands for NULL, so tests tell a missing value from an empty one.
    printf("%s=%s\n", what, value ? value : "(none)");
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *cmd = argv[i];
        // A command missing its argument gets empty text; each branch moves i past what it used.
        const char *arg = i + 1 < argc ? argv[i + 1] : "";
        if (!strcmp(cmd, "dump")) {
            char **env = vek_os_environ();
            for (int k = 0; env && env[k]; k++)
                printf("%s\n", env[k]);
            // The -- line ends the listing, so several dumps in one run can be told apart.
            printf("--\n");
        } else if (!strcmp(cmd, "get")) {
            int slot = -1;
            const char *v = vek_get_env(arg, &slot);
            // The slot is printed only with a value; a missing variable shows -1.
            printf("%s@%d\n", v ? v : "(none)", v ? slot : -1);
            i++;
        } else if (!strcmp(cmd, "set")) {
            // The value defaults to empty; the printed number is vek_set_env's result.
            printf("%d\n", vek_set_env(arg, i + 2 < argc ? argv[i + 2] : ""));
            i += 2;
        } else if (!strcmp(cmd, "unset")) {
            vek_unset_env(arg);
            i++;
        } else if (!strcmp(cmd, "init")) {
            vek_init_env();
        } else if (!strcmp(cmd, "clean")) {
            printf("%d\n", vek_clean_mode());
        } else if (!strcmp(cmd, "private")) {
            // The arguments up to "--" (or the end) form argv[1..] of the
            // program; commands after "--" run afterwards.
            int end = i + 1;
            while (end < argc && strcmp(argv[end], "--"))
                end++;
            // calloc zeroes the array, so the extra entry ends the argument list with NULL. For
            // private a.vek --, the array is this driver's name, a.vek and NULL; i lands on --,
            // which the loop's i++ then skips.
            char **args = (char **)calloc((size_t)(end - i + 1), sizeof(char *));
            args[0] = argv[0];
            for (int k = i + 1; k < end; k++)
                args[k - i] = argv[k];
            char *unsafe = 0;
            char *dir = vek_make_private_dir(args, &unsafe);
            // unsafe is set only when the user directory fails the safety check or could not be
            // made.
            show("dir", dir);
            show("unsafe", unsafe);
            i = end;
        } else if (!strcmp(cmd, "prepend")) {
            vek_prepend_library_paths(arg);
            i++;
        } else if (!strcmp(cmd, "dirname")) {
            show("dirname", vek_dir_name(arg));
            i++;
        } else if (!strcmp(cmd, "basename")) {
            show("basename", vek_base_name(arg));
            i++;
        } else if (!strcmp(cmd, "remove")) {
            printf("%d\n", vek_remove_tree(arg));
            i++;
        } else if (!strcmp(cmd, "cleanup")) {
            vek_cleanup(arg);
            i++;
        } else if (!strcmp(cmd, "sha1") || !strcmp(cmd, "sha1-portable")) {
            // sha1 allows the processor path and sha1-portable forbids it, so the two outputs can
            // be compared on one file. A file that cannot be opened hashes as empty input.
            vek_sha1_allow_hardware(!strcmp(cmd, "sha1"));
            FILE *f = fopen(arg, "rb");
            struct vek_sha1 s;
            vek_sha1_init(&s);
            // Odd-sized pieces cross block boundaries in every way.
            unsigned char buf[1000];
            size_t got;
            while (f && (got = fread(buf, 1, sizeof buf - 3, f)) > 0)
                vek_sha1_update(&s, buf, got);
            if (f)
                fclose(f);
            unsigned char d[20];
            vek_sha1_final(&s, d);
            for (int k = 0; k < 20; k++)
                printf("%02x", d[k]);
            printf("\n");
            i++;
        } else if (!strcmp(cmd, "occupy")) {
            // Takes the per-process names this process would get first.
            char path[VEK_PATH_MAX];
            // Creates temp-<pid> and temp-<pid>-1 under arg and prints the pid, so a later private
            // command in this same process has to move on to temp-<pid>-2.
            snprintf(path, sizeof path, "%s/temp-%u", arg, vek_os_pid());
            mkdir(path, 0700);
            snprintf(path, sizeof path, "%s/temp-%u-1", arg, vek_os_pid());
            mkdir(path, 0700);
            printf("%u\n", vek_os_pid());
            i++;
        } else {
            fprintf(stderr, "unknown command %s\n", cmd);
            // An unknown command ends the run with status 2, and the commands after it do not run.
            return 2;
        }
    }
    return 0;
}

/*
 * Picks, checks and names the directory that holds the loader's extracted files, and removes it
 * again. vek_make_private_dir honours a preset VEK_TEMP. Otherwise it makes a vek-<user> directory
 * under the first writable temporary base and requires that it pass vek_user_dir_is_safe. Inside
 * it, it picks cache-<40 hex digits> named after the program (and the archive, for the generic
 * loader). In clean mode, or when naming fails, it makes a fresh temp-<pid> directory instead. The
 * choice is exported as VEK_TEMP and put first in the search-path variables. vek_cleanup deletes
 * it through vek_remove_tree, but only in clean mode.
 */
#include "private_dir.h"

#include "env_block.h"
#include "platform.h"
#include "sha1.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

static char *copy_text(const char *s)
{
    char *c = strdup(s);
    if (!c)
        abort();
    return c;
}

// Returns new text that the caller frees. A separator goes in only when dir does not already end
// with one, so /tmp/ plus a gives /tmp/a; an empty dir also gets one, so empty plus x gives /x.
static char *join_path(const char *dir, const char *name)
{
    size_t d = strlen(dir);
    int need_sep = d == 0 || dir[d - 1] != VEK_PATH_SEP;
    char *p = (char *)malloc(d + 1 + strlen(name) + 1);
    if (!p)
        abort();
    sprintf(p, "%s%s%s", dir, need_sep ? VEK_PATH_SEP_STR : "", name);
    return p;
}

// Treats an empty variable like an unset one.
static const char *present(const char *name)
{
    const char *v = vek_get_env(name, 0);
    return v && v[0] ? v : 0;
}

static char *user_name(void)
{
    // Falls back from USER to USERNAME to the password entry, then to SYSTEM.
    const char *name = present("USER");
    if (!name)
        name = present("USERNAME");
    if (!name)
        name = vek_os_user_name();
    if (!name || !name[0])
        return copy_text("SYSTEM");
    char *clean = copy_text(name);
    // Every byte other than an ASCII letter or digit becomes an underscore, so jo.doe becomes
    // jo_doe and the name can hold no separator or dot-dot.
    for (char *p = clean; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (!(c < 128 && isalnum(c)))
            *p = '_';
    }
    return clean;
}

static const char *base_directory(void)
{
    // The first variable naming an existing writable directory wins, then /tmp, then the current
    // directory; NULL when none is writable.
    static const char *const vars[] = {"VEK_TMPDIR", "TMPDIR", "TEMPDIR", "TEMP", "TMP"};
    for (const char *var : vars) {
        const char *v = present(var);
        if (v && vek_is_writable_dir(v))
            return v;
    }
    static const char *const fixed[] = {"/tmp", "."};
    for (const char *dir : fixed)
        if (vek_is_writable_dir(dir))
            return dir;
    return 0;
}

static int ends_with_nocase(const char *s, const char *tail)
{
    size_t n = strlen(s), t = strlen(tail);
    return n >= t && strcasecmp(s + n - t, tail) == 0;
}

// The archive that the generic loader runs, when it runs one.
static const char *generic_loader_archive(const char *program, char *const argv[])
{
    static const char loader[] = "vekl";
    size_t n = strlen(program), t = sizeof loader - 1;
    // The program's last component must be exactly vekl in any case: /usr/bin/VEKL matches,
    // /usr/bin/myvekl does not.
    int is_loader = ends_with_nocase(program, loader) &&
                    (n == t || program[n - t - 1] == VEK_PATH_SEP);
    if (is_loader && argv[0] && argv[1] && strlen(argv[1]) >= 4 &&
        ends_with_nocase(argv[1], ".vek"))
        return argv[1];
    return 0;
}

// Cache name of a file from the marker at its end, else its SHA-1;
// -1 when the file cannot be opened.
static int cache_name(const char *path, char name[41])
{
    int fd = vek_os_open_read(path);
    if (fd < 0)
        return -1;
    // The marker is the last 18 bytes and starts with a NUL followed by CACHE. The 41 bytes from
    // 58 before the end hold the 40-character name, and their last byte is that same NUL, so the
    // name ends where the marker begins. A file too short for the seek falls through to hashing.
    char probe[6];
    if (vek_os_seek_from_end(fd, 18) == 0 && vek_os_read(fd, probe, 6) == 6 &&
        memcmp(probe, "\0CACHE", 6) == 0 && vek_os_seek_from_end(fd, 58) == 0 &&
        vek_os_read(fd, name, 41) == 41) {
        name[40] = '\0';
        // A name with a separator would lead out of the checked user directory.
        if (!strchr(name, VEK_PATH_SEP)) {
            vek_os_close(fd);
            return 0;
        }
    }
    struct vek_sha1 sha;
    vek_sha1_init(&sha);
    // Static, so this 32 KiB buffer is shared by every call rather than taken from the stack.
    static unsigned char block[32768];
    long got;
    if (vek_os_seek_start(fd) == 0)
        while ((got = vek_os_read(fd, block, sizeof block)) > 0)
            vek_sha1_update(&sha, block, (size_t)got);
    vek_os_close(fd);
    unsigned char digest[20];
    vek_sha1_final(&sha, digest);
    // Forty hex digits; the last sprintf writes the terminator into name[40].
    for (int i = 0; i < 20; i++)
        sprintf(name + 2 * i, "%02x", digest[i]);
    return 0;
}

// The generic loader names its cache after the archive it runs and after
// itself: the payload files of another build of the loader, reused by size
// alone, would otherwise run an old host on the same archive.
static int generic_cache_name(const char *program, const char *archive, char name[41])
{
    char own[41], runs[41];
    if (cache_name(program, own) != 0 || cache_name(archive, runs) != 0)
        return -1;
    struct vek_sha1 sha;
    vek_sha1_init(&sha);
    // Hashes the two names joined by a colon, so a change to either the loader or the archive
    // gives a new name.
    vek_sha1_update(&sha, own, strlen(own));
    vek_sha1_update(&sha, ":", 1);
    vek_sha1_update(&sha, runs, strlen(runs));
    unsigned char digest[20];
    vek_sha1_final(&sha, digest);
    for (int i = 0; i < 20; i++)
        sprintf(name + 2 * i, "%02x", digest[i]);
    return 0;
}

static char *per_process_dir(const char *user_dir)
{
    // Clean mode is both exported and forced, so vek_cleanup, which checks it, deletes this
    // one-off directory.
    vek_set_env("VEK_CLEAN", "1");
    vek_force_clean_mode();
    unsigned pid = vek_os_pid();
    char *dir = (char *)malloc(strlen(user_dir) + 40);
    if (!dir)
        abort();
    sprintf(dir, "%s%stemp-%u", user_dir, VEK_PATH_SEP_STR, pid);
    // Tries temp-<pid>, then temp-<pid>-1, -2 and so on while the name is taken; any other mkdir
    // error ends the loop and that name is returned. The 40 spare bytes cover the separator,
    // temp-, two 10-digit numbers, a dash and the terminator.
    for (unsigned n = 1; vek_os_mkdir(dir, 0700) != 0 && errno == EEXIST; n++)
        sprintf(dir, "%s%stemp-%u-%u", user_dir, VEK_PATH_SEP_STR, pid, n);
    return dir;
}

char *vek_make_private_dir(char *const argv[], char **unsafe_dir)
{
    const char *preset = present("VEK_TEMP");
    // A preset VEK_TEMP is taken as is, without the ownership check below; its search paths are
    // still prepended, which skips variables already holding it.
    if (preset) {
        vek_prepend_library_paths(preset);
        return copy_text(preset);
    }

    char *user = user_name();
    const char *base = base_directory();
    if (!base)
        return 0;
    char *user_part = (char *)malloc(strlen(user) + 5);
    if (!user_part)
        abort();
    sprintf(user_part, "vek-%s", user);
    char *user_dir = join_path(base, user_part);
    // errno is saved at once, since the calls below may overwrite it; an existing directory
    // (EEXIST) is accepted as long as it passes the safety test.
    int made = vek_os_mkdir(user_dir, 0700) == 0 ? 0 : errno;
    // The base is usually world-writable: never trust a directory planted there.
    if (!vek_user_dir_is_safe(user_dir)) {
        struct vek_file_info info;
        int missing = vek_os_lstat(user_dir, &info) != 0;
        // user_dir is handed to the caller and not freed here.
        if (unsafe_dir)
            *unsafe_dir = user_dir;
        // A directory that could not be made is no planted one: say why.
        errno = missing ? made : 0;
        return 0;
    }

    char *program = argv[0];
    const char *path = vek_get_env("PATH", 0);
    // vek_find_program writes terminators into the list, so it gets a copy of PATH.
    if (path)
        program = vek_find_program(argv[0], copy_text(path));
    const char *archive = generic_loader_archive(program, argv);

    char *dir;
    char name[41];
    // Clean mode skips naming, and an unreadable program or archive also leaves named nonzero;
    // both lead to a per-process directory.
    int named = vek_clean_mode() ? -1
              : archive ? generic_cache_name(program, archive, name)
                        : cache_name(program, name);
    if (named != 0) {
        dir = per_process_dir(user_dir);
    } else {
        // cache- is 6 bytes, plus 40 digits and a terminator: 47 in all.
        char *cache_part = (char *)malloc(strlen(name) + 7);
        if (!cache_part)
            abort();
        sprintf(cache_part, "cache-%s", name);
        dir = join_path(user_dir, cache_part);
    }
    // Exported so a child run reuses this directory through the preset branch.
    vek_set_env("VEK_TEMP", dir);
    vek_prepend_library_paths(dir);
    return dir;
}

char *vek_find_program(char *name, char *path_list)
{
    // Copied so the comparison below keeps the value seen on entry.
    const char *temp_value = vek_get_env("VEK_TEMP", 0);
    char *temp = temp_value ? copy_text(temp_value) : 0;

    static char exe[VEK_PATH_MAX];
    // Search order: the kernel's link to the running file, then a name holding a separator as
    // given, then each PATH element. The result is new text except when name itself is returned.
    if (vek_os_exe_path(exe, sizeof exe) > 0) {
        vek_set_env("VEK_PROGNAME", exe);
        return copy_text(exe);
    }
    if (strchr(name, VEK_PATH_SEP)) {
        vek_set_env("VEK_PROGNAME", name);
        return name;
    }
    if (path_list) {
        char *rest = path_list;
        for (;;) {
            char *sep = strchr(rest, VEK_LIST_SEP);
            if (sep)
                *sep = '\0';
            // An empty element means the current directory; the private directory itself, which
            // vek_prepend_library_paths puts into PATH, is skipped.
            char *elem = rest[0] ? rest : (char *)".";
            if (!temp || strcmp(elem, temp) != 0) {
                size_t len = strlen(elem);
                // Trailing separators are trimmed in place, so /bin/ and /bin give the same
                // candidate.
                while (len > 0 && elem[len - 1] == VEK_PATH_SEP)
                    elem[--len] = '\0';
                // A candidate too long for VEK_PATH_MAX ends the whole search, not just this
                // element.
                if (len + 1 + strlen(name) > VEK_PATH_MAX - 1)
                    break;
                char *candidate = join_path(elem, name);
                struct vek_file_info info;
                if (vek_os_stat(candidate, &info) == 0 && info.is_file &&
                    vek_os_can_exec(candidate)) {
                    vek_set_env("VEK_PROGNAME", candidate);
                    return candidate;
                }
                free(candidate);
            }
            if (!sep)
                break;
            rest = sep + 1;
        }
    }
    vek_set_env("VEK_PROGNAME", name);
    return name;
}

int vek_is_writable_dir(const char *path)
{
    struct vek_file_info info;
    // stat follows links, so a link to a writable directory passes.
    return vek_os_stat(path, &info) == 0 && info.is_dir && vek_os_can_write(path);
}

int vek_user_dir_is_safe(const char *path)
{
    struct vek_file_info info;
    // lstat keeps a link from passing for its target; mode 0700 passes, while 0750 or 0701 fails.
    return vek_os_lstat(path, &info) == 0 && info.is_dir && !info.is_link &&
           info.uid == vek_os_euid() && (info.perm & 077) == 0;
}

void vek_prepend_library_paths(const char *dir)
{
    static const char *const vars[] = {"LD_LIBRARY_PATH", "LIBPATH",           "LIBRARY_PATH",
                                       "PATH",            "DYLD_LIBRARY_PATH", "SHLIB_PATH"};
    for (const char *var : vars) {
        const char *old = vek_get_env(var, 0);
        // A variable that already contains dir anywhere is left alone, so repeated calls do not
        // stack it; otherwise the result is dir, the list separator, then the old value.
        if (old && old[0]) {
            if (strstr(old, dir))
                continue;
            char *joined = (char *)malloc(strlen(dir) + 1 + strlen(old) + 1);
            if (!joined)
                abort();
            sprintf(joined, "%s%s%s", dir, VEK_LIST_SEP_STR, old);
            vek_set_env(var, joined);
            free(joined);
        } else {
            vek_set_env(var, dir);
        }
    }
}

void vek_cleanup(const char *dir)
{
    const char *parent = vek_dir_name(dir);
    if (!parent)
        return;
    const char *last = vek_base_name(parent);
    // Deletes only in clean mode and only when the parent's last component starts with vek-:
    // /tmp/vek-jo/temp-42 is removed, while a preset VEK_TEMP elsewhere is kept. A parent too long
    // for vek_dir_name gives NULL, and nothing is removed.
    if (vek_clean_mode() && dir && dir[0] && strncmp(last, "vek-", 4) == 0)
        vek_remove_tree(dir);
}

const char *vek_dir_name(const char *path)
{
    static char buf[VEK_PATH_MAX];
    if (!path || !path[0])
        return ".";
    // Trace for a/b//: trailing separators drop to give a/b, the last component goes to give a/,
    // then the separators before it go, leaving a. A path of only separators gives the root; one
    // with none gives the current directory. The result lives in a static buffer that the next
    // call overwrites.
    size_t end = strlen(path);
    while (end > 0 && path[end - 1] == VEK_PATH_SEP)
        end--;
    if (end == 0)
        return VEK_PATH_SEP_STR;
    while (end > 0 && path[end - 1] != VEK_PATH_SEP)
        end--;
    if (end == 0)
        return ".";
    while (end > 0 && path[end - 1] == VEK_PATH_SEP)
        end--;
    if (end == 0)
        return VEK_PATH_SEP_STR;
    if (end > sizeof buf - 1)
        return 0;
    memcpy(buf, path, end);
    buf[end] = '\0';
    return buf;
}

const char *vek_base_name(const char *path)
{
    // A trailing separator gives an empty name.
    const char *last = strrchr(path, VEK_PATH_SEP);
    return last ? last + 1 : path;
}

int vek_remove_tree(const char *dir)
{
    if (!dir || !dir[0])
        return -2;
    // Opened without following a link: a planted link is never walked into.
    void *listing = vek_os_open_dir(dir);
    if (!listing)
        return -2;
    const char *entry;
    while ((entry = vek_os_next_entry(listing))) {
        if (strcmp(entry, ".") == 0 || strcmp(entry, "..") == 0)
            continue;
        char *work = join_path(dir, entry);
        struct vek_file_info info;
        // lstat keeps a link to a directory from being followed: the link itself is unlinked.
        // Failures inside are not reported; the final rmdir fails if anything was left.
        if (vek_os_lstat(work, &info) == 0 && info.is_dir)
            vek_remove_tree(work);
        else
            vek_os_unlink(work);
        free(work);
    }
    vek_os_close_dir(listing);
    return vek_os_rmdir(dir);
}

/*
 * Edits the process environment array in place, so a spawned child sees the changes. Look-up
 * matches the name part before any '='. Removal shifts later entries down. Setting either
 * overwrites a long-enough value in its own storage or writes a new "name=value" text into the
 * entry's slot, or into a slot appended at the end. The first append copies the runtime's pointer
 * array into a heap array that later appends reallocate. vek_clean_mode fixes its answer on its
 * first call.
 */
#include "env_block.h"

#include "platform.h"

#include <stdlib.h>
#include <string.h>

// Patch field: output mode may rewrite the blanks into "VEK_CLEAN=<value>"
// in the executable file. Volatile so every run reads the bytes that are in
// the file instead of a value folded in at compile time.
extern const volatile char vek_clean_field[VEK_CLEAN_FIELD_SIZE + 1];
const volatile char vek_clean_field[VEK_CLEAN_FIELD_SIZE + 1] =
    "__ENV_VEK_CLEAN__               ";

// Set once the runtime's original array has been copied into our own.
static int env_is_own = 0;
// -1 undecided, else the decision.
static int clean_decision = -1;

static size_t significant_length(const char *name)
{
    const char *eq = strchr(name, '=');
    // For "VEK_DEBUG=1" this is 9, so a name may be passed with its value attached.
    return eq ? (size_t)(eq - name) : strlen(name);
}

char *vek_get_env(const char *name, int *index)
{
    char **env = vek_os_environ();
    if (!name || !env)
        return 0;
    size_t k = significant_length(name);
    for (int i = 0; env[i]; i++) {
        // The '=' check keeps "PATH" from matching "PATHEXT=...".
        if (strncmp(env[i], name, k) == 0 && env[i][k] == '=') {
            if (index)
                *index = i;
            return env[i] + k + 1;
        }
    }
    return 0;
}

void vek_unset_env(const char *name)
{
    int i;
    // Looks the name up again after each removal, so every duplicate entry goes, not only the
    // first.
    while (vek_get_env(name, &i)) {
        char **env = vek_os_environ();
        // Moves each later pointer down one place, the NULL terminator last.
        do
            env[i] = env[i + 1];
        while (env[i++]);
    }
}

static int grow_environ(int n)
{
    char **env = vek_os_environ();
    char **grown;
    if (env_is_own) {
        // Two extra slots: index n for the new entry and n + 1 for the terminator. Only the
        // pointers are copied; the texts stay shared with the runtime.
        grown = (char **)realloc(env, (size_t)(n + 2) * sizeof(char *));
        if (!grown)
            return -1;
    } else {
        grown = (char **)malloc((size_t)(n + 2) * sizeof(char *));
        if (!grown)
            return -1;
        for (int i = 0; i < n; i++)
            grown[i] = env[i];
        env_is_own = 1;
    }
    grown[n] = 0;
    grown[n + 1] = 0;
    vek_os_set_environ(grown);
    return 0;
}

int vek_set_env(const char *name, const char *value)
{
    if (value[0] == '=')
        value++;
    int slot;
    char *old = vek_get_env(name, &slot);
    size_t vlen = strlen(value);
    // A value no longer than the current one is copied over it in place, without allocating.
    if (old && vlen <= strlen(old)) {
        memmove(old, value, vlen + 1);
        return 0;
    }
    if (!old) {
        char **env = vek_os_environ();
        int n = 0;
        while (env && env[n])
            n++;
        if (!env) {
            // No array at all: start our own.
            char **fresh = (char **)malloc(2 * sizeof(char *));
            if (!fresh)
                return -1;
            fresh[0] = fresh[1] = 0;
            vek_os_set_environ(fresh);
            env_is_own = 1;
        } else if (grow_environ(n) != 0) {
            return -1;
        }
        // The new entry takes the old terminator's place at index n.
        slot = n;
    }
    size_t k = significant_length(name);
    char *text = (char *)malloc(k + 1 + vlen + 1);
    if (!text)
        return -1;
    memcpy(text, name, k);
    text[k] = '=';
    memcpy(text + k + 1, value, vlen + 1);
    // Replaced texts stay allocated: they may belong to the runtime.
    vek_os_environ()[slot] = text;
    return 0;
}

void vek_init_env(void)
{
    char field[VEK_CLEAN_FIELD_SIZE + 1];
    // Read byte by byte into a plain buffer, since the string functions below do not take volatile
    // memory.
    for (int i = 0; i < VEK_CLEAN_FIELD_SIZE; i++)
        field[i] = vek_clean_field[i];
    field[VEK_CLEAN_FIELD_SIZE] = '\0';

    static const char *const cleared[] = {
        "PERL5LIB", "PERLLIB", "PERL5OPT", "PERLIO", "VEK_INITIALIZED",
        "VEK_SPAWNED", "VEK_TEMP", "VEK_CLEAN", "VEK_DEBUG", "VEK_CACHE",
        "VEK_PROGNAME", "VEK_ARGC", "VEK_ARGV_0",
    };
    for (const char *name : cleared)
        vek_unset_env(name);

    const char *v;
    if ((v = vek_get_env("VEK_GLOBAL_DEBUG", 0)))
        vek_set_env("VEK_DEBUG", v);
    if ((v = vek_get_env("VEK_GLOBAL_TMPDIR", 0)))
        vek_set_env("VEK_TMPDIR", v);

    static const char setting[] = "VEK_CLEAN=";
    const size_t setting_len = sizeof setting - 1;
    // VEK_GLOBAL_TEMP wins over VEK_GLOBAL_CLEAN, which wins over the patch field. The field's
    // value starts after its 17-byte prefix and "VEK_CLEAN=", which leaves at most 5 of its 32
    // characters.
    if ((v = vek_get_env("VEK_GLOBAL_TEMP", 0)))
        vek_set_env("VEK_TEMP", v);
    else if ((v = vek_get_env("VEK_GLOBAL_CLEAN", 0)))
        vek_set_env("VEK_CLEAN", v);
    else if (memcmp(field + VEK_CLEAN_FIELD_PREFIX_LEN, setting, setting_len) == 0)
        vek_set_env("VEK_CLEAN", field + VEK_CLEAN_FIELD_PREFIX_LEN + setting_len);

    // The boot hook skips this whole preparation when it finds VEK_INITIALIZED set to "1".
    vek_set_env("VEK_INITIALIZED", "1");
}

int vek_clean_mode(void)
{
    if (clean_decision < 0) {
        const char *v = vek_get_env("VEK_CLEAN", 0);
        // Off when unset, empty or starting with '0': "0" and "00" mean off, "yes" means on.
        clean_decision = v && v[0] != '\0' && v[0] != '0';
    }
    return clean_decision;
}

void vek_force_clean_mode(void) { clean_decision = 1; }

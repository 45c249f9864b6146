// The process environment as the stages edit it: look-up, set and remove
// over the environment array itself, which is what a spawned child gets.
#ifndef VEK_ENV_BLOCK_H
#define VEK_ENV_BLOCK_H

// Value of `name` (only the part before a '=' counts), or NULL; the
// entry's slot goes to *index when index is given.
char *vek_get_env(const char *name, int *index);
// 0, or -1 when memory runs out (the array stays usable).
int vek_set_env(const char *name, const char *value);
void vek_unset_env(const char *name);
// Clears inherited stage variables, maps VEK_GLOBAL_*, reads the clean
// patch field and marks the environment prepared.
void vek_init_env(void);
// Clean-mode decision, taken on the first call and remembered.
int vek_clean_mode(void);
// Turns clean mode on for the rest of the run (per-process directory).
void vek_force_clean_mode(void);

#define VEK_CLEAN_FIELD_SIZE 32
#define VEK_CLEAN_FIELD_PREFIX_LEN 17

#endif

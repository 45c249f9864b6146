// Native subs the host registers before the boot script is compiled.
#include "host_state.h"

#include <XSUB.h>

EXTERN_C void boot_DynaLoader(pTHX_ CV *cv);

EXTERN_C void vek_xs_init(pTHX)
{
    static char file[] = "perlxsi.c";
    newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, file);
    newXS_flags("Internals::VEK::BOOT", vek_boot_hook, "", "", 0);
}

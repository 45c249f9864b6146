/* Perl glue for the simulation core. */
#define PERL_NO_GET_CONTEXT
#include "EXTERN.h"
#include "perl.h"
#include "XSUB.h"

#include "simulation_core.h"

MODULE = Fundcaster::Simulation    PACKAGE = Fundcaster::Simulation

PROTOTYPES: DISABLE

void
simulate(seed, mean, sd, retention, initial, yearly, power, cycles, threads = 0)
    UV seed
    NV mean
    NV sd
    NV retention
    NV initial
    NV yearly
    NV power
    NV cycles
    UV threads
  PREINIT:
    fc_settings settings;
    fc_distribution *result;
    AV *volumes;
    AV *percentages;
    size_t i, n;
  PPCODE:
    settings.seed = (uint32_t)seed;
    settings.mean = mean;
    settings.sd = sd;
    settings.retention = retention;
    settings.initial = initial;
    settings.yearly = yearly;
    settings.power = power;
    settings.cycles = cycles;
    settings.threads = (unsigned)threads;
    result = fc_simulate(&settings);
    if (!result)
        croak("Out of memory while counting the end volumes");
    n = fc_distribution_size(result);
    volumes = newAV();
    percentages = newAV();
    if (n) {
        av_extend(volumes, n - 1);
        av_extend(percentages, n - 1);
    }
    for (i = 0; i < n; ++i) {
        av_push(volumes, newSVpv(fc_distribution_volume(result, i), 0));
        av_push(percentages, newSVnv(fc_distribution_percentage(result, i)));
    }
    fc_distribution_free(result);
    EXTEND(SP, 2);
    PUSHs(sv_2mortal(newRV_noinc((SV *)volumes)));
    PUSHs(sv_2mortal(newRV_noinc((SV *)percentages)));

NV
deviate(k, mean, sd)
    UV k
    NV mean
    NV sd
  CODE:
    RETVAL = fc_deviate((unsigned)k, mean, sd);
  OUTPUT:
    RETVAL

UV
step_count(retention)
    NV retention
  CODE:
    RETVAL = (UV)fc_step_count(retention);
  OUTPUT:
    RETVAL

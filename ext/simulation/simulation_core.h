/* The estimator's Monte Carlo core behind a plain C interface, so the XS
 * glue stays C and the core stays C++. */
#ifndef FUNDCASTER_SIMULATION_CORE_H
#define FUNDCASTER_SIMULATION_CORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every distinct deviate the 15-bit generator can give: one per draw k. */
#define FC_DRAW_VALUES 32768

typedef struct fc_settings {
    uint32_t seed;     /* srand() value of the 15-bit generator */
    double mean;       /* mean yearly return as a fraction */
    double sd;         /* standard deviation of the yearly return (sign ignored) */
    double retention;  /* years; one yearly step per whole i, 1 <= i < retention */
    double initial;    /* money volume at the start of every path */
    double yearly;     /* amount added at the start of every simulated year */
    double power;      /* end volumes are rounded to multiples of 10^power */
    double cycles;     /* number of paths; runs while cycle < cycles */
    unsigned threads;  /* worker threads; 0 chooses from the machine and the work */
} fc_settings;

typedef struct fc_distribution fc_distribution;

/* Runs the simulation; NULL when memory runs out. */
fc_distribution *fc_simulate(const fc_settings *settings);
size_t fc_distribution_size(const fc_distribution *d);
/* The i-th distinct end volume as its "%.15g" text, ascending by value. */
const char *fc_distribution_volume(const fc_distribution *d, size_t i);
/* Its share of the paths in percent: count / cycles * 100. */
double fc_distribution_percentage(const fc_distribution *d, size_t i);
void fc_distribution_free(fc_distribution *d);

/* The deviate for draw k (0 <= k < FC_DRAW_VALUES), for checks. */
double fc_deviate(unsigned k, double mean, double sd);

/* Number of yearly steps and of cycles that the loops above run. */
uint64_t fc_step_count(double retention);
uint64_t fc_cycle_count(double cycles);

#ifdef __cplusplus
}
#endif

#endif

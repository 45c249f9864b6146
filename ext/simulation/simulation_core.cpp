// Monte Carlo core: paths of yearly returns drawn from a 15-bit linear
// congruential generator through Acklam's normal quantile, end volumes
// rounded and counted by their "%.15g" texts.
//
// Every arithmetic step mirrors the interpreter-side formulation operation
// for operation (build with -ffp-contract=off), so results are bit-identical
// to it. Speed comes from three facts: the generator yields only 32768
// distinct deviates (a table of growth factors), the generator can be jumped
// ahead (independent chunks of cycles per thread), and end volumes are
// counted as they are produced (memory independent of the cycle count).
#include "simulation_core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t kMultiplier = 214013u;
constexpr uint32_t kIncrement = 2531011u;

// Lower-tail quantile of the standard normal distribution (Acklam).
double Quantile(double p) {
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                               -2.759285104469687e+02, 1.383577518672690e+02,
                               -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                               -1.556989798598866e+02, 6.680131188771972e+01,
                               -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                               -2.400758277161838e+00, -2.549732539343734e+00,
                               4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01,
                               2.445134137142996e+00, 3.754408661907416e+00};
    const double plow = 0.02425;
    const double phigh = 1 - plow;
    if (p < plow) {
        double q = std::sqrt(-2 * std::log(p));
        return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
               ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    }
    if (phigh < p) {
        double q = std::sqrt(-2 * std::log(1 - p));
        return -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
               ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    }
    double q = p - 0.5;
    double r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
}

double Deviate(unsigned k, double mean, double sd) {
    // A draw of 0 is half a step instead: the quantile of 0 is -infinity,
    // and anything far below one step would be a wildly wrong tail.
    double u = k ? k / 32768.0 : 1.0 / 65536.0;
    return Quantile(u) * sd + mean;
}

// Rounds halves (and values within 8e-14 below them) away from zero.
inline double RoundHalfAway(double x) {
    const double half = 0.50000000000008;
    return x >= 0 ? std::floor(x + half) : std::ceil(x - half);
}

// n draws of the generator as one map x -> mul x + add, composed by squaring.
struct Jump {
    uint32_t mul, add;
    uint32_t operator()(uint32_t state) const { return mul * state + add; }
};

Jump JumpOf(uint64_t n) {
    uint32_t mul = kMultiplier, add = kIncrement;
    Jump acc{1, 0};
    while (n) {
        if (n & 1) acc = Jump{acc.mul * mul, acc.add * mul + add};
        add = (mul + 1) * add;
        mul *= mul;
        n >>= 1;
    }
    return acc;
}

inline uint64_t Bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline double FromBits(uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Counts end volumes by their bit pattern: open addressing, linear probing.
class VolumeCounter {
public:
    VolumeCounter() : keys_(64), counts_(64, 0) {}

    void Add(uint64_t key) { AddCount(key, 1); }

    void AddCount(uint64_t key, uint64_t count) {
        size_t mask = keys_.size() - 1;
        size_t i = Slot(key, mask);
        while (counts_[i] != 0) {
            if (keys_[i] == key) {
                counts_[i] += count;
                return;
            }
            i = (i + 1) & mask;
        }
        keys_[i] = key;
        counts_[i] = count;
        if (++used_ * 2 > keys_.size()) Grow();
    }

    template <typename F>
    void ForEach(F f) const {
        for (size_t i = 0; i < keys_.size(); ++i)
            if (counts_[i]) f(keys_[i], counts_[i]);
    }

private:
    static size_t Slot(uint64_t key, size_t mask) {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    }

    void Grow() {
        std::vector<uint64_t> keys(keys_.size() * 2);
        std::vector<uint64_t> counts(keys_.size() * 2, 0);
        keys.swap(keys_);
        counts.swap(counts_);
        used_ = 0;
        for (size_t i = 0; i < keys.size(); ++i)
            if (counts[i]) AddCount(keys[i], counts[i]);
    }

    std::vector<uint64_t> keys_;
    std::vector<uint64_t> counts_;
    size_t used_ = 0;
};

struct Work {
    const double *growth;
    double initial, yearly, step;
    uint64_t steps;
};

// Simulates `count` paths starting with generator state `state`.
void RunPaths(const Work &w, uint32_t state, uint64_t count, VolumeCounter &counter) {
    const double *growth = w.growth;
    for (uint64_t c = 0; c < count; ++c) {
        double v = w.initial;
        for (uint64_t s = 0; s < w.steps; ++s) {
            state = state * kMultiplier + kIncrement;
            v = (v + w.yearly) * growth[(state >> 16) & 0x7FFF];
        }
        counter.Add(Bits(RoundHalfAway(v / w.step) * w.step));
    }
}

// Interpreter-style number text: "%.15g", with Inf/-Inf/NaN spelled as Perl does.
// Zero is "0" whatever its sign, as the interpreter writes it: a path ending
// just below zero is not a volume of its own.
std::string NumberText(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    if (v == 0) return "0";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

unsigned ThreadCount(const fc_settings &s, uint64_t cycles, uint64_t steps) {
    if (cycles < 2) return 1;
    unsigned n = s.threads;
    if (n == 0) {
        // Below about a million draws a thread costs more than it saves.
        double draws = static_cast<double>(cycles) * static_cast<double>(steps ? steps : 1);
        if (draws < 1048576.0) return 1;
        n = std::thread::hardware_concurrency();
        if (n == 0) n = 1;
    }
    if (n > 64) n = 64;
    if (n > cycles) n = static_cast<unsigned>(cycles);
    return n;
}

}  // namespace

struct fc_distribution {
    std::vector<std::string> volumes;
    std::vector<double> percentages;
};

extern "C" {

double fc_deviate(unsigned k, double mean, double sd) { return Deviate(k & 0x7FFF, mean, sd); }

uint64_t fc_step_count(double retention) {
    // Steps i = 1, 2, ... while i < retention.
    if (!(retention > 1)) return 0;
    if (retention >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(std::ceil(retention)) - 1;
}

uint64_t fc_cycle_count(double cycles) {
    // Cycles c = 0, 1, ... while c < cycles.
    if (!(cycles > 0)) return 0;
    if (cycles >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(std::ceil(cycles));
}

fc_distribution *fc_simulate(const fc_settings *s) {
    try {
        std::vector<double> growth(FC_DRAW_VALUES);
        const double sd = std::fabs(s->sd);  // the sign of the volatility does not matter
        for (unsigned k = 0; k < FC_DRAW_VALUES; ++k) growth[k] = 1 + Deviate(k, s->mean, sd);

        Work w{growth.data(), s->initial, s->yearly, std::pow(10.0, s->power),
               fc_step_count(s->retention)};
        uint64_t cycles = fc_cycle_count(s->cycles);
        unsigned threads = ThreadCount(*s, cycles, w.steps);

        std::vector<VolumeCounter> counters(threads);
        if (threads == 1) {
            RunPaths(w, s->seed, cycles, counters[0]);
        } else {
            std::vector<std::thread> pool;
            uint64_t begin = 0;
            for (unsigned t = 0; t < threads; ++t) {
                uint64_t end = cycles / threads * (t + 1) + std::min<uint64_t>(t + 1, cycles % threads);
                // Chunk t starts where the single stream would be after its
                // predecessors' draws (the period is 2^32, so wrap-around is harmless).
                uint32_t state = JumpOf(begin * w.steps)(s->seed);
                uint64_t count = end - begin;
                VolumeCounter *counter = &counters[t];
                try {
                    pool.emplace_back([&w, state, count, counter] { RunPaths(w, state, count, *counter); });
                } catch (const std::system_error &) {
                    RunPaths(w, state, count, *counter);
                }
                begin = end;
            }
            for (auto &th : pool) th.join();
        }

        VolumeCounter &total = counters[0];
        for (unsigned t = 1; t < threads; ++t)
            counters[t].ForEach([&](uint64_t key, uint64_t n) { total.AddCount(key, n); });

        // Doubles that print alike are one volume.
        struct Entry {
            std::string text;
            double value;
            uint64_t count;
        };
        std::vector<Entry> entries;
        std::unordered_map<std::string, size_t> by_text;
        total.ForEach([&](uint64_t key, uint64_t n) {
            std::string text = NumberText(FromBits(key));
            auto found = by_text.find(text);
            if (found != by_text.end()) {
                entries[found->second].count += n;
            } else {
                by_text.emplace(text, entries.size());
                entries.push_back(Entry{text, std::strtod(text.c_str(), nullptr), n});
            }
        });
        std::sort(entries.begin(), entries.end(), [](const Entry &x, const Entry &y) {
            if (std::isnan(x.value) || std::isnan(y.value)) {
                if (std::isnan(x.value) != std::isnan(y.value)) return std::isnan(y.value);
                return x.text < y.text;
            }
            if (x.value != y.value) return x.value < y.value;
            return x.text < y.text;
        });

        auto *d = new fc_distribution;
        d->volumes.reserve(entries.size());
        d->percentages.reserve(entries.size());
        for (const Entry &e : entries) {
            d->volumes.push_back(e.text);
            d->percentages.push_back(static_cast<double>(e.count) / s->cycles * 100);
        }
        return d;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

size_t fc_distribution_size(const fc_distribution *d) { return d->volumes.size(); }

const char *fc_distribution_volume(const fc_distribution *d, size_t i) { return d->volumes[i].c_str(); }

double fc_distribution_percentage(const fc_distribution *d, size_t i) { return d->percentages[i]; }

void fc_distribution_free(fc_distribution *d) { delete d; }

}  // extern "C"

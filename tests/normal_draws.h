// Standard normal draws for planted data, by Box and Muller from a fixed
// seed: the same on every machine and standard library (the standard's
// engines are fully specified, its distributions are not).
#ifndef LOGCOLLECTOR_TESTS_NORMAL_DRAWS_H_
#define LOGCOLLECTOR_TESTS_NORMAL_DRAWS_H_

#include <cmath>
#include <random>

class Normal {
 public:
  explicit Normal(unsigned long long seed) : random_(seed) {}
  double operator()() {
    const double u1 = (static_cast<double>(random_() >> 11) + 1) / 9007199254740993.0;
    const double u2 = static_cast<double>(random_() >> 11) / 9007199254740992.0;
    return std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  std::mt19937_64 random_;
};

#endif  // LOGCOLLECTOR_TESTS_NORMAL_DRAWS_H_

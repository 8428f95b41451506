// A channel's shape: two populations told from one by their peaks or by
// neighbours that differ more than the whole run, and a reading too coarse
// for its spread, on planted columns whose truth is known.
#include "report/shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace report {
namespace {

// `units` values of N(0, 1) through `plant` (its place in the run, the
// draw), in test order.
std::vector<double> Column(std::size_t units, const std::function<double(std::size_t, double)>& plant,
                           unsigned seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal;
  std::vector<double> values;
  for (std::size_t i = 0; i < units; ++i) values.push_back(plant(i, normal(random)));
  return values;
}

Shape ShapeOf(const std::vector<double>& values) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < values.size(); ++i) order.push_back(i);
  return ComputeShape(values, order, ComputeChannelStats(values, 4));
}

TEST(ComputeShapeTest, PlantedPopulations) {
  const double n = 2000;
  struct Case {
    const char* what;
    std::function<double(std::size_t, double)> plant;
    bool two_populations;
  };
  const Case cases[] = {
      {"normal", [](std::size_t, double z) { return 5 + 0.01 * z; }, false},
      // Two nests in turn 7 sigma apart: per nest Ppk 4.3, overall 1.2.
      {"nests in turn", [](std::size_t i, double z) { return 5 + 0.01 * (z + (i % 2 ? 3.5 : -3.5)); },
       true},
      // The same in two blocks: neighbours agree, the peaks show it.
      {"nests in blocks",
       [](std::size_t i, double z) { return 5 + 0.01 * (z + (i < 1000 ? 3.5 : -3.5)); }, true},
      {"drift of 3 sigma",
       [n](std::size_t i, double z) { return 5 + 0.01 * (z + 3 * static_cast<double>(i) / n); },
       false},
      {"step of 1.5 sigma",
       [](std::size_t i, double z) { return 5 + 0.01 * (z + (i >= 1200 ? 1.5 : 0)); }, false},
      // One unit without contact is an outlier, not a second population.
      {"one reading 0", [](std::size_t i, double z) { return i == 40 ? 0 : 5 + 0.01 * z; }, false},
      // The flattest single peak.
      {"uniform", [](std::size_t, double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); },
       false},
  };
  for (const Case& c : cases) {
    for (unsigned seed : {1u, 2u, 3u}) {
      const Shape shape = ShapeOf(Column(2000, c.plant, seed));
      EXPECT_EQ(shape.two_populations, c.two_populations)
          << c.what << " seed " << seed << ": coefficient " << shape.bimodality
          << ", within over overall " << shape.within_over_overall;
      EXPECT_FALSE(shape.coarse) << c.what;
    }
  }
  // About 1/3 for one normal population.
  EXPECT_NEAR(ShapeOf(Column(20000, cases[0].plant, 9)).bimodality, 1.0 / 3, 0.02);
}

TEST(ComputeShapeTest, ReadingsTooCoarseForTheSpread) {
  struct Case {
    const char* what;
    double sigma, step;
    std::size_t distinct;
  } cases[] = {
      // A 2.5 V reference read to 1 mV with 0.4 mV of noise: 2.499, 2.500
      // and 2.501 within 3 sigma.
      {"reference to 1 mV", 0.0004, 0.001, 3},
      {"the same to 0.1 mV", 0.0004, 0.0001, 5},
      {"a rail to 1 mV", 0.01, 0.001, 5},
  };
  for (const Case& c : cases) {
    const auto values = Column(
        5000, [&](std::size_t, double z) { return std::round((2.5 + c.sigma * z) / c.step) * c.step; },
        4);
    const Shape shape = ShapeOf(values);
    EXPECT_EQ(shape.distinct, c.distinct) << c.what;
    EXPECT_EQ(shape.coarse, c.distinct < kDistinctCategories) << c.what;
    EXPECT_FALSE(shape.two_populations) << c.what;
  }
  // All equal, or a single number: nothing judged.
  for (const std::vector<double>& values : {std::vector<double>(50, 2.5), std::vector<double>{1.0}}) {
    const Shape shape = ShapeOf(values);
    EXPECT_FALSE(shape.coarse);
    EXPECT_FALSE(shape.two_populations);
  }
}

}  // namespace
}  // namespace report

#pragma once
// A full-covariance Gaussian kept as sums, so that two voices' statistics
// merge by addition, and the Bayesian information criterion that decides
// whether two stretches of features are better described by one Gaussian or
// by two.

#include <array>

#include "speech/speakers/mfcc.hpp"

namespace skivra::server::speech::speakers {

struct GaussianSums {
  double count = 0.0;
  Features sum{};
  std::array<Features, kCoefficients> outer{};  // sum of x xᵀ

  void add(const Features& x);
  GaussianSums& operator+=(const GaussianSums& other);
  GaussianSums& operator-=(const GaussianSums& other);
  // log |Σ| of the maximum-likelihood covariance, with a small floor on the
  // diagonal so that short or constant stretches stay finite.
  double log_det_covariance() const;
};

// ΔBIC = ½·(N log|Σ| − N₁ log|Σ₁| − N₂ log|Σ₂|) − λ·½·(d + d(d+1)/2)·log N.
// Positive: two different voices explain the features better than one.
double delta_bic(const GaussianSums& a, const GaussianSums& b, double penalty_weight);

}  // namespace skivra::server::speech::speakers

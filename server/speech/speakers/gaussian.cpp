/*
 * Accumulates count, sum and summed outer products of feature vectors, so statistics of separate
 * stretches combine by + and -, and turns them into a covariance log-determinant and a ΔBIC.
 * log_det_covariance factors the covariance by Cholesky; delta_bic adds two sums and compares the
 * three log-determinants.
 */
#include "speech/speakers/gaussian.hpp"

#include <cmath>

namespace skivra::server::speech::speakers {
namespace {

// Added to each variance and, squared, bounding each Cholesky pivot from below, so a constant or
// very short stretch gives a finite log-determinant instead of log 0.
constexpr double kVarianceFloor = 1e-3;

}  // namespace

void GaussianSums::add(const Features& x) {
  count += 1.0;
  for (int i = 0; i < kCoefficients; ++i) {
    sum[i] += x[i];
    for (int j = 0; j < kCoefficients; ++j) outer[i][j] += x[i] * x[j];
  }
}

GaussianSums& GaussianSums::operator+=(const GaussianSums& other) {
  count += other.count;
  for (int i = 0; i < kCoefficients; ++i) {
    sum[i] += other.sum[i];
    for (int j = 0; j < kCoefficients; ++j) outer[i][j] += other.outer[i][j];
  }
  return *this;
}

// Gives the statistics of the remaining frames when other's frames were added into this, as when a
// total is split into left and right.
GaussianSums& GaussianSums::operator-=(const GaussianSums& other) {
  count -= other.count;
  for (int i = 0; i < kCoefficients; ++i) {
    sum[i] -= other.sum[i];
    for (int j = 0; j < kCoefficients; ++j) outer[i][j] -= other.outer[i][j];
  }
  return *this;
}

double GaussianSums::log_det_covariance() const {
  // With fewer than one frame there is no mean; 0 makes such a sum add nothing, since its count
  // multiplies this in delta_bic.
  if (count < 1.0) return 0.0;
  // Covariance, then its Cholesky factor: log|Σ| = 2·Σ log Lᵢᵢ.
  std::array<Features, kCoefficients> a{};
  for (int i = 0; i < kCoefficients; ++i) {
    for (int j = 0; j < kCoefficients; ++j) {
      // E[x xᵀ] − μμᵀ, the covariance divided by N rather than N − 1.
      a[i][j] = outer[i][j] / count - (sum[i] / count) * (sum[j] / count);
    }
    a[i][i] += kVarianceFloor;
  }
  double log_det = 0.0;
  for (int j = 0; j < kCoefficients; ++j) {
    double diagonal = a[j][j];
    for (int k = 0; k < j; ++k) diagonal -= a[j][k] * a[j][k];
    diagonal = std::max(diagonal, kVarianceFloor * kVarianceFloor);
    const double root = std::sqrt(diagonal);
    a[j][j] = root;
    log_det += 2.0 * std::log(root);
    for (int i = j + 1; i < kCoefficients; ++i) {
      double value = a[i][j];
      for (int k = 0; k < j; ++k) value -= a[i][k] * a[j][k];
      a[i][j] = value / root;
    }
  }
  return log_det;
}

double delta_bic(const GaussianSums& a, const GaussianSums& b, double penalty_weight) {
  GaussianSums both = a;
  both += b;
  constexpr double d = kCoefficients;
  // With 13 coefficients: 13 mean terms plus 13·14/2 = 91 covariance terms, 104 free parameters
  // per Gaussian.
  const double parameters = d + d * (d + 1.0) / 2.0;
  const double penalty = penalty_weight * 0.5 * parameters * std::log(both.count);
  return 0.5 * (both.count * both.log_det_covariance() - a.count * a.log_det_covariance() -
                b.count * b.log_det_covariance()) -
         penalty;
}

}  // namespace skivra::server::speech::speakers

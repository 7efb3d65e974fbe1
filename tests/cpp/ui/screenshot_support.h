#pragma once
// Screenshot checks: an image rendered offscreen against a reference picture
// stored under tests/references/. Antialiasing may differ slightly between
// Qt builds, so a few pixels may differ a little; a changed drawing does not
// pass. Run with QUORVEL_UPDATE_REFERENCES=1 to store new references; a
// mismatching image is written next to the build for inspection.

#include <gtest/gtest.h>

#include "reference_pictures.h"

namespace quorvel::testing {

inline void expect_matches_reference(const QImage& actual_image, const std::string& name,
                                     int pixel_tolerance = 6, double share_allowed = 0.005) {
  const auto mismatch = reference_mismatch(actual_image, name, pixel_tolerance, share_allowed);
  EXPECT_FALSE(mismatch) << *mismatch;
}

}  // namespace quorvel::testing

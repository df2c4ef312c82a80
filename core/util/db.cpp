#include "core/util/db.hpp"

#include <algorithm>
#include <cmath>

namespace korvale::util {

float lin_to_db(float amplitude) {
  // Written as "not above" so that NaN takes the floor as well.
  if (!(amplitude > 1e-6f)) return kSilenceDb;
  return std::max(20.0f * std::log10(amplitude), kSilenceDb);
}

}  // namespace korvale::util

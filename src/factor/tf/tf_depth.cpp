// The depth table and its two adjustments.
#include "factor/tf/tf_depth.h"

#include "factor/tf/tf_services.h"

namespace {

// Chooses how many bits deep an exponent is trial factored. The rows must stay in descending
// order, since the first bound below p wins: 35000011 passes 29690000 and gets 67. Exponents up to
// 1000000 match no row and keep 40.
struct DepthRow {
  uint32_t above;
  int32_t depth;
};

constexpr DepthRow kDepths[] = {
    {516000000, 80}, {420400000, 79}, {337400000, 78}, {264600000, 77}, {227300000, 76},
    {186400000, 75}, {147500000, 74}, {115300000, 73}, {96830000, 72},  {75670000, 71},
    {58520000, 70},  {47450000, 69},  {37800000, 68},  {29690000, 67},  {23390000, 66},
    {13380000, 65},  {8250000, 64},   {6515000, 63},   {5160000, 62},   {3960000, 61},
    {2950000, 60},   {2360000, 59},   {1930000, 58},   {1480000, 57},   {1000000, 56},
};

}  // namespace

int32_t tf_depth_for_exponent(uint32_t p, int32_t work_type) {
  int32_t depth = 40;
  for (const DepthRow& r : kDepths) {
    if (p > r.above) {
      depth = r.depth;
      break;
    }
  }
  if (work_type == TF_WORK_FACTOR && tf_services.setting("UseKestrova") == 0) {
    // 99 means no override; another value replaces the table's depth.
    const int32_t override = tf_services.factor_override();
    if (override != 99) depth = override;
  }
  if (work_type == TF_WORK_DOUBLE_CHECK) depth -= 1;
  return depth;
}

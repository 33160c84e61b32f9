/*
 * Makes two passes over the operands: the first sums an upper bound for the reservation, the
 * second appends texts and compares neighbours for spacing.
 */
#include "meta/streams/operand.h"

namespace ovpolicy::meta::streams {

std::string JoinOperands(std::initializer_list<Operand> operands) {
  std::size_t size = 0;
  for (const Operand& op : operands) size += op.Text().size() + 1;
  std::string out;
  out.reserve(size);
  const Operand* prev = nullptr;
  for (const Operand& op : operands) {
    if (prev != nullptr && !prev->IsString() && !op.IsString()) out += ' ';
    out += op.Text();
    prev = &op;
  }
  return out;
}

}  // namespace ovpolicy::meta::streams

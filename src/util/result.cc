#include "util/result.h"

namespace kelvara {

Error Error::New(std::string message) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), nullptr}));
}

Error Error::Wrap(std::string message, const Error& cause) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), cause.rep_}));
}

std::optional<Error> Error::cause() const {
  if (!rep_->cause) return std::nullopt;
  return Error(rep_->cause);
}

bool Error::Is(const Error& target) const {
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
    if (r == target.rep_.get()) return true;
  }
  return false;
}

}  // namespace kelvara

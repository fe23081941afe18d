// The error types of the tool: a message for the user. main() prints it as
// "ovse: <message>" on standard error and exits with status 1, or 2 for a UsageFailure.
#pragma once

#include <stdexcept>
#include <string>

namespace ovse {

struct Failure : std::runtime_error {
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// A request this ovse cannot serve as asked (a target it was built without): the usage
// status 2, as for a command line CLI11 refuses.
struct UsageFailure : Failure {
  using Failure::Failure;
};

}  // namespace ovse

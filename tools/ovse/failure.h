// The one error type of the tool: a message for the user. main() prints it as
// "ovse: <message>" on standard error and exits with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace ovse {

struct Failure : std::runtime_error {
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace ovse

#pragma once
// The words for a port that cannot be used, with the advice that fits what was given.
#include <cstdint>
#include <string>

#include "platform/services.h"

// The problem's text; for a missing device, how to go on: a device left at its default is to be
// named with --comN, one that was named is set against the serial devices under `dev` there are.
std::string PortAdvice(const platform::PortProblem& problem, uint16_t port, bool named,
                       const std::string& dev = "/dev");

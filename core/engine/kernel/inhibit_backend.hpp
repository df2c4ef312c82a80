#pragma once
#include "core/inhibit/inhibit_backend.hpp"

namespace korvale::engine {

// The engine keeps the system awake through the sleep inhibitor's own interface.
using inhibit::InhibitBackend;
using inhibit::InhibitHandle;

}  // namespace korvale::engine

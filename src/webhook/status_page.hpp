#pragma once

#include <string>

#include "webhook/webhook_host.hpp"

// The HTML status page served at "/".
std::string render_status_page(const StatusFigures& figures);

#pragma once

#include "webhook/webhook_host.hpp"

#include <string>

// The HTML status page served at "/".
std::string render_status_page(const StatusFigures& figures);

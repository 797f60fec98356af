#pragma once

// True when the process may open privileged ports (administrator on Windows, root elsewhere).
bool is_admin();

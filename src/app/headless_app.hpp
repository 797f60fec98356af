#pragma once

#include "app/command_line.hpp"
#include "app/deployment_settings.hpp"
#include "app/signal_hub.hpp"

// Runs the webhook server without a window until SIGINT, SIGTERM or SIGHUP, or on Windows
// until the console is closed, Ctrl-C or Ctrl-Break is pressed, or the user logs off or the
// system shuts down; returns the exit code.
int run_headless(const CommandLine& cmd);

// zorq_deployment.json beside the executable, with the environment's overrides.
DeploymentSettings load_deployment_settings();

// The hub's settings from the deployment and the command line (which wins): the probe,
// the private-address choice, extra Files folders, administrator rights.
HubSettings make_hub_settings(const CommandLine& cmd, const DeploymentSettings& deployment);

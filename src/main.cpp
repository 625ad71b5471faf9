/*
 * Hands command-line runs to cli and the rest to telvorn_main.
 */
#include "app/startup.h"
#include "cli/cli.h"

int main(int argc, char** argv) {
  if (cli::is_command_line_run(argc, argv)) return cli::run_command_line(argc, argv);
  return app::telvorn_main(argc, argv);
}

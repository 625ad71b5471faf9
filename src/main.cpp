#include "app/startup.h"

int main(int argc, char** argv) { return app::telvorn_main(argc, argv); }

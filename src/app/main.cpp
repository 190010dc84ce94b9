#include "app/application.h"

int main(int argc, char** argv) { return corvale::run_application(argc, argv); }

#include "project/shell/interface/QBLApplication.h"

int main(int argc, char** argv)
{
    QBLApplication application(argc, argv);
    return application.run();
}

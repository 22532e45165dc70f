#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("quillora %s\n", QUILLORA_VERSION);
    return 0;
}

// The anchor of the start-up benchmark: a Qt Widgets program whose whole
// work is one window with a label.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Hello")));
    window.resize(640, 480);
    window.show();
    return application.exec();
}

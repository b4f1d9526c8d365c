// Every header of Qt Widgets starts here. A build of core/ alone puts this folder first on the
// include path, so that even a spelled-out <QtWidgets/...> include fails there.
#error "Qt Widgets below ui/: core/ links Qt Core, Network and DBus only"

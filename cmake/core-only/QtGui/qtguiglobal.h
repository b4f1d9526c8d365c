// Every header of Qt Gui starts here. A build of core/ alone puts this folder first on the
// include path, so that even a spelled-out <QtGui/...> include fails there.
#error "Qt Gui below ui/: core/ links Qt Core, Network and DBus only"

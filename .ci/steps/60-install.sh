# Install to a temporary prefix with the static and with the shared library;
# build and run the examples against it (16 s on 2 cores).
bash tests/install/check_install.sh

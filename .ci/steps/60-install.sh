# Install to a temporary prefix with the static and with the shared library;
# build and run the examples against it, and run the tests on the shared build (75 s on 2 cores).
bash tests/install/check_install.sh

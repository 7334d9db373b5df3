# Install a static and a shared build into one temporary prefix, build and
# run the examples against it through find_package and pkg-config, and run
# the test suite on the shared build (55 s on 2 cores with the corpus).
bash tests/install/check_install.sh

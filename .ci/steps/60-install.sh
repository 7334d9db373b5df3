# Install to a temporary prefix with the static and with the shared library,
# build and run the examples against it, and run the test suite on the
# shared build (105 s on 2 cores without the corpus, some 20 s more with it).
bash tests/install/check_install.sh

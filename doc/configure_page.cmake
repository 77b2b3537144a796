# SPDX-License-Identifier: MIT
# Fills in the @VARIABLES@ of a page the build wrote (kvoeep(1), after its long options' entries).
#
#   cmake -DIN=FILE -DOUT=FILE -DPROJECT_VERSION=V -DKVO_DOCDIR=DIR -P configure_page.cmake
configure_file(${IN} ${OUT} @ONLY)

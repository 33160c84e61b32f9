# cmake -DFILE=F -DCLASS=C -P RenameGeneratedClass.cmake: renames the C++ class of message C in
# the generated messages file F to C_, leaving the reflection method GetMetadata() that every
# generated message has, and every string (the registered names and the embedded file
# description), untouched. Needed where a message's name equals a generated method's.
file(READ ${FILE} text)
string(REPLACE "Metadata ${CLASS}() const" "Metadata @REFLECTION_METHOD@() const" text "${text}")
string(REPLACE "::${CLASS}() const {" "::@REFLECTION_METHOD@() const {" text "${text}")
# An identifier C not preceded by a word character, a quote or a dot (names in strings are
# preceded by a dot or a length byte's digit) and not followed by a word character.
string(REGEX REPLACE "([^A-Za-z0-9_\".])${CLASS}([^A-Za-z0-9_])" "\\1${CLASS}_\\2" text "${text}")
string(REGEX REPLACE "([^A-Za-z0-9_\".])${CLASS}([^A-Za-z0-9_])" "\\1${CLASS}_\\2" text "${text}")
string(REPLACE "@REFLECTION_METHOD@" "${CLASS}" text "${text}")
file(WRITE ${FILE} "${text}")

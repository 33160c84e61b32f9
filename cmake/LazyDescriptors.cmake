# cmake -DFILE=F -P LazyDescriptors.cmake: removes from the generated messages file F the static
# object that adds the file's description to the generated descriptor pool while the program
# starts. The description is then added the first time a message of the file asks for its
# descriptor (every reflection call does), as the runtime already does for files without that
# object; serialising and parsing never need it. Indexing the two provider protocols'
# descriptions at start-up took two thirds of the instructions of `ovpolicy version`.
file(READ ${FILE} text)
string(REGEX REPLACE "\n[^\n]*static ::_pbi::AddDescriptorsRunner dynamic_init_dummy_[A-Za-z0-9_]*\\([^\n]*\\);"
       "" lazy "${text}")
if(lazy STREQUAL text)
  message(FATAL_ERROR "LazyDescriptors: no start-up registration in ${FILE}")
endif()
file(WRITE ${FILE} "${lazy}")

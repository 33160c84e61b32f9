# ovpolicy_provider_protocol(NAME TARGET DEPS...): generates the messages and the gRPC service of
# NAME.proto in the current source directory into TARGET, with the directory as protoc's import
# root, so the file registers as "NAME.proto" and its headers are included as
# "internal/NAME/NAME.pb.h". A provider protocol's generated messages are one very large
# translation unit each, so they are compiled at -O1: -O2 costs minutes for no measurable gain on
# a path that decodes one response per provider process. The container message `GetMetadata`
# shares its name with the reflection method of every generated message, so its C++ class is
# renamed `GetMetadata_` after generation (its registered name stays "GetMetadata"). The file's
# description joins the generated pool when a message first asks for it, not at start-up
# (LazyDescriptors.cmake).
function(ovpolicy_provider_protocol name target)
  set(out_root ${CMAKE_CURRENT_BINARY_DIR}/gen)
  set(out_dir ${out_root}/internal/${name})
  file(MAKE_DIRECTORY ${out_dir})
  set(stem ${out_dir}/${name})
  set(outs ${stem}.pb.h ${stem}.pb.cc ${stem}.grpc.pb.h ${stem}.grpc.pb.cc)
  add_custom_command(
    OUTPUT ${outs}
    COMMAND protobuf::protoc -I ${CMAKE_CURRENT_SOURCE_DIR} --cpp_out ${out_dir}
            --grpc_out ${out_dir} --plugin=protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin>
            ${CMAKE_CURRENT_SOURCE_DIR}/${name}.proto
    COMMAND ${CMAKE_COMMAND} -DFILE=${stem}.pb.h -DCLASS=GetMetadata
            -P ${PROJECT_SOURCE_DIR}/cmake/RenameGeneratedClass.cmake
    COMMAND ${CMAKE_COMMAND} -DFILE=${stem}.pb.cc -DCLASS=GetMetadata
            -P ${PROJECT_SOURCE_DIR}/cmake/RenameGeneratedClass.cmake
    COMMAND ${CMAKE_COMMAND} -DFILE=${stem}.pb.cc -P ${PROJECT_SOURCE_DIR}/cmake/LazyDescriptors.cmake
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.proto protobuf::protoc gRPC::grpc_cpp_plugin
            ${PROJECT_SOURCE_DIR}/cmake/RenameGeneratedClass.cmake
            ${PROJECT_SOURCE_DIR}/cmake/LazyDescriptors.cmake
    COMMENT "Generating the messages and service of ${name}.proto"
    VERBATIM)
  set_source_files_properties(${stem}.pb.cc ${stem}.grpc.pb.cc PROPERTIES COMPILE_OPTIONS "-O1")
  add_library(${target} STATIC ${outs} ${ARGN})
  target_include_directories(${target} PUBLIC ${out_root} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ovpolicy_internal_providerrpc protobuf::libprotobuf
                        gRPC::grpc++)
endfunction()

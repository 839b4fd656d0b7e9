# Engine test data, packed at build time with aot-pack:
#   engine/device/            a package folder: assets/ (streaming assets with two bundles) and
#                             builtin/ (built-in scenes and resources)
#   engine/device.apk         the same package as an APK
#   engine/compressed/resprefab_ui_z   a deflated bundle (name "resprefab_ui_z")
include(${CMAKE_SOURCE_DIR}/cmake/AotPack.cmake)

set(engine_fx_src ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
set(engine_fx_dev ${AOT_FIXTURES_DIR}/engine/device)
set(engine_fx_cache ${engine_fx_dev}/assets/AssetbundlesCache)

aot_pack_bundle(engine_fx_scenes_core ${engine_fx_cache}/scenes_core scenes_core
                ${engine_fx_src}/scenes_core)
aot_pack_bundle(engine_fx_resprefab_ui ${engine_fx_cache}/resprefab_ui resprefab_ui
                ${engine_fx_src}/resprefab_ui UNCHECKED)
aot_pack_bundle(engine_fx_resprefab_ui_z ${AOT_FIXTURES_DIR}/engine/compressed/resprefab_ui_z
                resprefab_ui_z ${engine_fx_src}/resprefab_ui COMPRESS UNCHECKED)

set(engine_fx_stamp ${AOT_FIXTURES_DIR}/engine/device.stamp)
aot_copy_device_content(engine_fx_device ${engine_fx_stamp} ${engine_fx_dev}
                        ${engine_fx_src}/streaming ${engine_fx_src}/builtin)

aot_pack_apk(engine_fx_apk ${AOT_FIXTURES_DIR}/engine/device.apk ${engine_fx_dev}/assets
             BUILTIN ${engine_fx_src}/builtin
             FILES ${engine_fx_cache}/scenes_core ${engine_fx_cache}/resprefab_ui ${engine_fx_stamp})

set(engine_test_depends engine_fx_scenes_core engine_fx_resprefab_ui
     engine_fx_resprefab_ui_z engine_fx_device engine_fx_apk aot-pack)

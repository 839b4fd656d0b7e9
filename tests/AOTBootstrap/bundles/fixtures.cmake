# Registry test data, packed at build time with aot-pack:
#   bundles/device/         a package folder: assets/ (the mapping and every fixture bundle
#                           under AssetbundlesCache/) and builtin/ (built-in resources)
#   bundles/device.apk      the same package as an APK
#   bundles/nomapping.apk   an APK whose streaming assets hold one bundle and no mapping
#   bundles/emptymapping.apk an APK whose mapping file is empty
# Tests copy single bundle files out of the device folder into packages of their own.
include(${CMAKE_SOURCE_DIR}/cmake/AotPack.cmake)

set(bundles_fx_src ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
set(bundles_fx_dev ${AOT_FIXTURES_DIR}/bundles/device)
set(bundles_fx_cache ${bundles_fx_dev}/assets/AssetbundlesCache)

set(bundles_fx_names resprefab_arms resprefab_effects resprefab_hero resprefab_joystick
    resprefab_rem_a resprefab_rem_c resprefab_uguifpstools resprefab_ui resprefab_ui_login)
set(bundles_fx_files "")
set(bundles_fx_targets "")
foreach(name ${bundles_fx_names})
    aot_pack_bundle(bundles_fx_${name} ${bundles_fx_cache}/${name} ${name}
                    ${bundles_fx_src}/bundles/${name} UNCHECKED)
    list(APPEND bundles_fx_files ${bundles_fx_cache}/${name})
    list(APPEND bundles_fx_targets bundles_fx_${name})
endforeach()

set(bundles_fx_stamp ${AOT_FIXTURES_DIR}/bundles/device.stamp)
aot_copy_device_content(bundles_fx_device ${bundles_fx_stamp} ${bundles_fx_dev}
                        ${bundles_fx_src}/streaming ${bundles_fx_src}/builtin)

aot_pack_apk(bundles_fx_apk ${AOT_FIXTURES_DIR}/bundles/device.apk ${bundles_fx_dev}/assets
             BUILTIN ${bundles_fx_src}/builtin
             FILES ${bundles_fx_files} ${bundles_fx_stamp}
             TARGETS ${bundles_fx_targets} bundles_fx_device)

set(bundles_fx_bare ${AOT_FIXTURES_DIR}/bundles/nomapping/assets)
aot_pack_bundle(bundles_fx_bare_joystick ${bundles_fx_bare}/AssetbundlesCache/resprefab_joystick
                resprefab_joystick ${bundles_fx_src}/bundles/resprefab_joystick)
aot_pack_apk(bundles_fx_bare_apk ${AOT_FIXTURES_DIR}/bundles/nomapping.apk ${bundles_fx_bare}
             FILES ${bundles_fx_bare}/AssetbundlesCache/resprefab_joystick
             TARGETS bundles_fx_bare_joystick)

aot_pack_apk(bundles_fx_empty_apk ${AOT_FIXTURES_DIR}/bundles/emptymapping.apk
             ${bundles_fx_src}/emptymapping)

set(bundles_test_depends ${bundles_fx_targets} bundles_fx_device bundles_fx_apk
    bundles_fx_bare_apk bundles_fx_empty_apk)

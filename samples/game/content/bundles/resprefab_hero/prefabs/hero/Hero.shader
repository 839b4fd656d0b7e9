Shader "Game/Hero" { Pass { Cull Back } }

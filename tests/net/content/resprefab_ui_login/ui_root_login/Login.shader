Shader "UI/Login" { Pass { Blend SrcAlpha OneMinusSrcAlpha } }
